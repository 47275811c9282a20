// What the window says about settings before they are used: destinations that can never work,
// keys that never fire, addresses that receivers drop or read as patterns.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/settings/destinations.h"
#include "core/settings/host_syntax.h"
#include "core/settings/settings.h"

namespace quarnel {
namespace {

struct HostCase {
  std::string host;
  const char* problem;  // nullptr: accepted
};

class HostSyntax : public ::testing::TestWithParam<HostCase> {};

TEST_P(HostSyntax, NamesWhatMakesTheHostUnusable) {
  const HostCase& c = GetParam();
  const std::optional<std::string> problem = host_syntax_problem(c.host);
  const std::string shown = c.host.size() > 40 ? c.host.substr(0, 40) + "..." : c.host;
  if (c.problem == nullptr)
    EXPECT_FALSE(problem) << "\"" << shown << "\" refused: " << *problem;
  else
    EXPECT_EQ(problem.value_or("(accepted)"), c.problem) << "\"" << shown << "\"";
}

const char* const NOT_IPV4 =
    "sembra un indirizzo IPv4 ma non lo è: servono quattro numeri da 0 a 255 separati da punti";
const char* const NOT_IPV4_ENTRY =
    "l'host sembra un indirizzo IPv4 ma non lo è: servono quattro numeri da 0 a 255 separati da "
    "punti";
const std::string LABEL_63(63, 'a');
const std::string LABEL_64(64, 'a');
const std::string NAME_253 =
    LABEL_63 + "." + LABEL_63 + "." + LABEL_63 + "." + std::string(61, 'b');
const std::string NAME_254 = NAME_253 + "b";

INSTANTIATE_TEST_SUITE_P(
    Table, HostSyntax,
    ::testing::Values(
        HostCase{"127.0.0.1", nullptr}, HostCase{"10.0.0.5", nullptr},
        HostCase{"255.255.255.255", nullptr}, HostCase{"0.0.0.0", nullptr},
        // Digits and dots that the system would read as another address, or hand to a name
        // server: "1.2.3" is 1.2.0.3, "010.0.0.1" is octal 8.0.0.1.
        HostCase{"256.1.1.1", NOT_IPV4}, HostCase{"1.2.3", NOT_IPV4}, HostCase{"127.1", NOT_IPV4},
        HostCase{"010.0.0.1", NOT_IPV4}, HostCase{"1.2.3.4.5", NOT_IPV4},
        HostCase{"1234.1.1.1", NOT_IPV4}, HostCase{"127..0.1", NOT_IPV4},
        // Hexadecimal, which the system reads as 127.0.0.1 too, and a last part of digits,
        // which no host name has.
        HostCase{"0x7f.0.0.1", NOT_IPV4}, HostCase{"0x7f000001", NOT_IPV4},
        HostCase{"regia.42", NOT_IPV4}, HostCase{"localhost", nullptr},
        HostCase{"1.2.3.lan", nullptr}, HostCase{"regia-pc.local", nullptr},
        HostCase{"regia-pc.local.", nullptr}, HostCase{"PC42", nullptr},
        HostCase{"no-such-host.invalid", nullptr},  // may not resolve now: still a name
        HostCase{LABEL_63 + ".lan", nullptr}, HostCase{NAME_253, nullptr}, HostCase{"", "è vuoto"},
        HostCase{"127.0.0. 1", "contiene uno spazio"}, HostCase{"regia\tpc", "contiene uno spazio"},
        HostCase{"regia_pc", "contiene \"_\" (sono ammessi lettere, cifre, \"-\" e \".\")"},
        HostCase{"127.0.0.1:9000", "contiene \":\" (sono ammessi lettere, cifre, \"-\" e \".\")"},
        HostCase{"::1", "contiene \":\" (sono ammessi lettere, cifre, \"-\" e \".\")"},
        HostCase{"http://pc", "contiene \":\" (sono ammessi lettere, cifre, \"-\" e \".\")"},
        HostCase{"regìa",
                 "contiene caratteri diversi da lettere senza accento, cifre, \"-\" e \".\""},
        HostCase{"regia..lan", "ha una parte vuota tra due punti"},
        HostCase{".local", "ha una parte vuota tra due punti"},
        HostCase{".", "ha una parte vuota tra due punti"},
        HostCase{LABEL_64 + ".lan", "ha una parte tra i punti più lunga di 63 caratteri"},
        HostCase{NAME_254, "supera 253 caratteri"},
        HostCase{"-regia", "ha una parte che inizia o finisce con \"-\""},
        HostCase{"regia-.lan", "ha una parte che inizia o finisce con \"-\""}));

struct NoticeCase {
  const char* name;
  std::function<void(Config&)> edit;
  std::vector<std::string> notices;

  friend void PrintTo(const NoticeCase& c, std::ostream* out) { *out << c.name; }
};

class Notices : public ::testing::TestWithParam<NoticeCase> {};

TEST_P(Notices, OneLineForEachSettingThatLeavesACueDeadOrUnreliable) {
  Config cfg = DEFAULT_CONFIG;
  GetParam().edit(cfg);
  EXPECT_EQ(settings_from_record(cfg).notices, GetParam().notices);
}

const std::string NOT_A_KEY =
    " non è uno dei tasti right, left, page_down, page_up, space: NEXT non scatterà mai.";
const std::string DROPPED = ": molti ricevitori (Pure Data, osc.js) scartano il messaggio.";
const std::string UNSEEN = ", che non si vede: l'indirizzo inviato non è quello che si legge.";
const std::string PATTERN =
    ", un carattere di pattern OSC: un ricevitore che confronta i pattern fa scattare ogni cue "
    "che corrisponde, uno che confronta gli indirizzi esatti nessuno.";

INSTANTIATE_TEST_SUITE_P(
    Table, Notices,
    ::testing::Values(
        NoticeCase{"defaults", [](Config&) {}, {}},
        NoticeCase{"every_other_key_pair",
                   [](Config& c) {
                     c["next_key"] = "page_down";
                     c["prev_key"] = "space";
                   },
                   {}},
        NoticeCase{"upper_case_name",
                   [](Config& c) { c["next_key"] = "RIGHT"; },
                   {"Tasto NEXT (\"next_key\": \"RIGHT\")" + NOT_A_KEY}},
        NoticeCase{"label_with_a_space",
                   [](Config& c) { c["next_key"] = "Right "; },
                   {"Tasto NEXT (\"next_key\": \"Right \")" + NOT_A_KEY}},
        NoticeCase{"unknown_prev",
                   [](Config& c) { c["prev_key"] = "home"; },
                   {"Tasto PREV (\"prev_key\": \"home\") non è uno dei tasti right, left, "
                    "page_down, page_up, space: PREV non scatterà mai."}},
        NoticeCase{"same_key",
                   [](Config& c) { c["prev_key"] = "right"; },
                   {"Tasto NEXT e Tasto PREV sono lo stesso tasto (\"right\"): ogni pressione "
                    "invia NEXT, PREV non scatterà mai."}},
        NoticeCase{"same_unknown_name_is_two_unknown_names",
                   [](Config& c) {
                     c["next_key"] = "home";
                     c["prev_key"] = "home";
                   },
                   {"Tasto NEXT (\"next_key\": \"home\")" + NOT_A_KEY,
                    "Tasto PREV (\"prev_key\": \"home\") non è uno dei tasti right, left, "
                    "page_down, page_up, space: PREV non scatterà mai."}},
        NoticeCase{
            "no_leading_slash",
            [](Config& c) { c["next_message"] = "slide/next"; },
            {"Messaggio NEXT (\"next_message\": \"slide/next\") non inizia con \"/\"" + DROPPED}},
        NoticeCase{"empty",
                   [](Config& c) { c["prev_message"] = ""; },
                   {"Messaggio PREV (\"prev_message\": \"\") è vuoto" + DROPPED}},
        NoticeCase{
            "space",
            [](Config& c) { c["next_message"] = "/slide next"; },
            {"Messaggio NEXT (\"next_message\": \"/slide next\") contiene uno spazio" + DROPPED}},
        NoticeCase{"hash",
                   [](Config& c) { c["next_message"] = "/cue#1"; },
                   {"Messaggio NEXT (\"next_message\": \"/cue#1\") contiene \"#\"" + DROPPED}},
        NoticeCase{"comma",
                   [](Config& c) { c["next_message"] = "/a,b"; },
                   {"Messaggio NEXT (\"next_message\": \"/a,b\") contiene \",\"" + DROPPED}},
        NoticeCase{"star",
                   [](Config& c) { c["next_message"] = "/slide/*"; },
                   {"Messaggio NEXT (\"next_message\": \"/slide/*\") contiene \"*\"" + PATTERN}},
        NoticeCase{
            "braces",
            [](Config& c) { c["prev_message"] = "/slide/{next,prev}"; },
            {"Messaggio PREV (\"prev_message\": \"/slide/{next,prev}\") contiene \"{\"" + PATTERN}},
        NoticeCase{"question_mark",
                   [](Config& c) { c["prev_message"] = "/cue?"; },
                   {"Messaggio PREV (\"prev_message\": \"/cue?\") contiene \"?\"" + PATTERN}},
        NoticeCase{"brackets",
                   [](Config& c) { c["prev_message"] = "/cue/[12]"; },
                   {"Messaggio PREV (\"prev_message\": \"/cue/[12]\") contiene \"[\"" + PATTERN}},
        // What the address holds and the form shows differ: the line quotes the hidden
        // character escaped, so that the log shows what goes out.
        NoticeCase{"nul",
                   [](Config& c) { c["next_message"] = std::string("/cue/1") + '\0' + "2"; },
                   {"Messaggio NEXT (\"next_message\": \"/cue/1\\u00002\") contiene il carattere "
                    "NUL (U+0000), che in OSC chiude l'indirizzo: NEXT non scatterà mai."}},
        NoticeCase{"direction_override",
                   [](Config& c) { c["prev_message"] = "/\u202etxen/edils"; },
                   {"Messaggio PREV (\"prev_message\": \"/\\u202etxen/edils\") contiene un "
                    "controllo della direzione del testo (U+202E)" +
                    UNSEEN}},
        NoticeCase{"zero_width_space",
                   [](Config& c) { c["next_message"] = "/slide/\u200bnext"; },
                   {"Messaggio NEXT (\"next_message\": \"/slide/\\u200bnext\") contiene un "
                    "carattere invisibile (U+200B)" +
                    UNSEEN}},
        NoticeCase{"no_break_space",
                   [](Config& c) { c["next_message"] = "/slide\u00a0next"; },
                   {"Messaggio NEXT (\"next_message\": \"/slide\\u00a0next\") contiene uno "
                    "spazio speciale (U+00A0)" +
                    UNSEEN}},
        NoticeCase{"tab",
                   [](Config& c) { c["next_message"] = "/slide/next\t"; },
                   {"Messaggio NEXT (\"next_message\": \"/slide/next\\t\") contiene un "
                    "carattere di controllo (U+0009)" +
                    UNSEEN}},
        NoticeCase{"newline",
                   [](Config& c) { c["next_message"] = "/slide\nnext"; },
                   {"Messaggio NEXT (\"next_message\": \"/slide\\nnext\") contiene un "
                    "carattere di controllo (U+000A)" +
                    UNSEEN}},
        NoticeCase{"bell",
                   [](Config& c) { c["next_message"] = "/slide/next\a"; },
                   {"Messaggio NEXT (\"next_message\": \"/slide/next\\u0007\") contiene un "
                    "carattere di controllo (U+0007)" +
                    UNSEEN}},
        NoticeCase{"byte_order_mark",
                   [](Config& c) { c["prev_message"] = "\ufeff/slide/prev"; },
                   {"Messaggio PREV (\"prev_message\": \"\\ufeff/slide/prev\") contiene un "
                    "carattere invisibile (U+FEFF)" +
                    UNSEEN}},
        // A long value is quoted cut, and the sentence around it whole.
        NoticeCase{
            "key_name_of_250",
            [](Config& c) { c["next_key"] = std::string(250, 'k'); },
            {"Tasto NEXT (\"next_key\": \"" + std::string(199, 'k') + "\u2026)" + NOT_A_KEY}},
        NoticeCase{
            "key_name_of_1500",
            [](Config& c) { c["next_key"] = std::string(1500, 'k'); },
            {"Tasto NEXT (\"next_key\": \"" + std::string(199, 'k') + "\u2026)" + NOT_A_KEY}},
        NoticeCase{"non_ascii_letters_are_fine",
                   [](Config& c) {
                     c["next_message"] = "/diapositiva/più";
                     c["prev_message"] = "/スライド/前";
                   },
                   {}},
        NoticeCase{
            "both_kinds_keys_first",
            [](Config& c) {
              c["next_message"] = "slide/next";
              c["prev_key"] = "right";
            },
            {"Tasto NEXT e Tasto PREV sono lo stesso tasto (\"right\"): ogni pressione "
             "invia NEXT, PREV non scatterà mai.",
             "Messaggio NEXT (\"next_message\": \"slide/next\") non inizia con \"/\"" + DROPPED}},
        NoticeCase{
            "other_destinations_that_work",
            [](Config& c) {
              c["also_send_to"] = {"192.168.1.20:9000", "backup.local:9001", "127.0.0.1:9001"};
            },
            {}},
        NoticeCase{
            "other_destinations_each_problem",
            [](Config& c) {
              c["also_send_to"] = {"10.0.0.2",       "10.0.0.2:70000", "regia pc:9000",
                                   "LOCALHOST:9002", "localhost:9002", "127.0.0.1:9000"};
            },
            {"Altre destinazioni: \"10.0.0.2\" non riceverà mai i segnali: manca la porta "
             "(si scrive host:porta, per esempio 192.168.1.20:9000).",
             "Altre destinazioni: \"10.0.0.2:70000\" non riceverà mai i segnali: porta 70000 "
             "fuori intervallo (1-65535).",
             "Altre destinazioni: \"regia pc:9000\" non riceverà mai i segnali: l'host "
             "contiene uno spazio.",
             "Altre destinazioni: \"localhost:9002\" è già una destinazione: riceve ogni "
             "segnale una volta sola.",
             "Altre destinazioni: \"127.0.0.1:9000\" è già una destinazione: riceve ogni "
             "segnale una volta sola."}},
        NoticeCase{"other_destinations_not_a_list",
                   [](Config& c) { c["also_send_to"] = "10.0.0.2:9000"; },
                   {"Altre destinazioni: \"also_send_to\" deve essere un elenco di testi "
                    "\"host:porta\", non \"10.0.0.2:9000\": nessuna altra destinazione riceve i "
                    "segnali."}},
        // An entry of its own shape that can never work is named; the one after it still works.
        NoticeCase{"entry_with_a_value_none_of_the_three",
                   [](Config& c) {
                     c["also_send_to"] = {{{"to", "10.0.0.2:9000"}, {"value", "double"}},
                                          "10.0.0.3:9000"};
                   },
                   {"Altre destinazioni: \"10.0.0.2:9000\" non riceverà mai i segnali: "
                    "\"value\" deve essere \"int\", \"float\" o \"none\", non \"double\"."}},
        NoticeCase{"entry_value_of_another_type",
                   [](Config& c) { c["also_send_to"] = {{{"to", "a:1"}, {"value", 1}}}; },
                   {"Altre destinazioni: \"a:1\" non riceverà mai i segnali: \"value\" deve "
                    "essere \"int\", \"float\" o \"none\", non 1."}},
        NoticeCase{"entry_without_to",
                   [](Config& c) { c["also_send_to"] = {{{"value", "none"}}}; },
                   {"Altre destinazioni: {\"value\":\"none\"} non riceverà mai i segnali: manca "
                    "la chiave \"to\" in config.json."}},
        NoticeCase{"entry_of_another_type",
                   [](Config& c) { c["also_send_to"] = {9000, "10.0.0.3:9000"}; },
                   {"Altre destinazioni: 9000 non riceverà mai i segnali: non è né un testo "
                    "\"host:porta\" né un oggetto con \"to\"."}},
        NoticeCase{"entry_toggle_in_quotes",
                   [](Config& c) {
                     c["also_send_to"] = {{{"to", "a:1"}, {"toggle_mode", "false"}}};
                   },
                   {"Altre destinazioni: \"a:1\" non riceverà mai i segnali: \"toggle_mode\" in "
                    "config.json deve essere true o false, non \"false\"."}},
        NoticeCase{"entry_address_of_another_type",
                   [](Config& c) { c["also_send_to"] = {{{"to", "a:1"}, {"prev_message", 7}}}; },
                   {"Altre destinazioni: \"a:1\" non riceverà mai i segnali: \"prev_message\" "
                    "deve essere un testo, non 7."}},
        // An address of the entry's own is read as the record's is.
        NoticeCase{"entry_address_of_its_own_without_a_slash",
                   [](Config& c) {
                     c["also_send_to"] = {{{"to", "qlab:53000"}, {"next_message", "go"}}};
                   },
                   {"Altre destinazioni: \"qlab:53000\": Messaggio NEXT (\"next_message\": "
                    "\"go\") non inizia con \"/\"" +
                    DROPPED}},
        NoticeCase{"entry_address_of_its_own_with_a_nul",
                   [](Config& c) {
                     c["also_send_to"] = {{{"to", "qlab:53000"},
                                           {"prev_message", std::string("/a") + '\0' + "b"}}};
                   },
                   {"Altre destinazioni: \"qlab:53000\": Messaggio PREV (\"prev_message\": "
                    "\"/a\\u0000b\") contiene il carattere NUL (U+0000), che in OSC chiude "
                    "l'indirizzo: PREV non scatterà mai."}},
        // An address an entry takes from the record is the record's line, said once.
        NoticeCase{"entry_taking_the_records_address",
                   [](Config& c) {
                     c["next_message"] = "slide/next";
                     c["also_send_to"] = {"a:1", {{"to", "b:1"}, {"value", "none"}}};
                   },
                   {"Messaggio NEXT (\"next_message\": \"slide/next\") non inizia con \"/\"" +
                    DROPPED}},
        // The record's "value" is its own destination's, and that of each entry that takes it.
        NoticeCase{"records_value_none_of_the_three",
                   [](Config& c) {
                     c["value"] = "double";
                     c["also_send_to"] = {"b:1", {{"to", "c:1"}, {"value", "none"}}};
                   },
                   {"Destinazione (\"ip\": \"127.0.0.1\", \"port\": 9000) non riceverà mai i "
                    "segnali: \"value\" deve essere \"int\", \"float\" o \"none\", non "
                    "\"double\".",
                    "Altre destinazioni: \"b:1\" non riceverà mai i segnali: \"value\" deve "
                    "essere \"int\", \"float\" o \"none\", non \"double\"."}},
        // One receiver, other messages: another cue. The same messages again: a repeat.
        NoticeCase{"same_receiver_other_messages",
                   [](Config& c) {
                     c["also_send_to"] = {{{"to", "127.0.0.1:9000"}, {"value", "none"}},
                                          {{"to", "127.0.0.1:9000"}, {"next_message", "/go"}},
                                          {{"to", "127.0.0.1:9000"}}};
                   },
                   {"Altre destinazioni: \"127.0.0.1:9000\" è già una destinazione: riceve "
                    "ogni segnale una volta sola."}}),
    [](const auto& info) { return std::string(info.param.name); });

struct DestinationCase {
  const char* text;
  const char* destination;  // as named in the log; nullptr: refused
  const char* problem;
};

class DestinationText : public ::testing::TestWithParam<DestinationCase> {};

TEST_P(DestinationText, IsAHostAndAPortOrWhyNot) {
  const DestinationCase& c = GetParam();
  try {
    const std::string name = destination_from_text(c.text).name();
    EXPECT_EQ(c.destination ? c.destination : "(refused)", name) << c.text;
  } catch (const ConfigError& e) {
    EXPECT_EQ(c.problem ? c.problem : "(accepted)", std::string(e.what())) << c.text;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, DestinationText,
    ::testing::Values(
        DestinationCase{"192.168.1.20:9000", "192.168.1.20:9000", nullptr},
        DestinationCase{" backup.local : 9001 ", "backup.local:9001", nullptr},
        DestinationCase{"regia:+53000", "regia:53000", nullptr},
        DestinationCase{"192.168.1.20", nullptr,
                        "manca la porta (si scrive host:porta, per esempio 192.168.1.20:9000)"},
        DestinationCase{":9000", nullptr, "l'host è vuoto"},
        DestinationCase{"256.1.1.1:9000", nullptr, NOT_IPV4_ENTRY},
        DestinationCase{"::1:9000", nullptr,
                        "l'host contiene \":\" (sono ammessi lettere, cifre, \"-\" e \".\")"},
        DestinationCase{"pc:", nullptr, "porta non valida: \"\" non è un numero intero"},
        DestinationCase{"pc:90 01", nullptr, "porta non valida: \"90 01\" non è un numero intero"},
        DestinationCase{"pc:0", nullptr, "porta 0 fuori intervallo (1-65535)"},
        DestinationCase{"pc:65536", nullptr, "porta 65536 fuori intervallo (1-65535)"}));

struct ShapeCase {
  const char* name;
  std::function<void(Config&)> edit;  // of the record, whose only entry is checked
  std::string next;
  std::string prev;
  ValueKind value;
  bool pulses;
  const char* next_problem;  // nullptr: none

  friend void PrintTo(const ShapeCase& c, std::ostream* out) { *out << c.name; }
};

class EntryShape : public ::testing::TestWithParam<ShapeCase> {};

// What an entry sends: its own keys where it gives them, the record's everywhere else.
TEST_P(EntryShape, TakesItsOwnKeysAndTheRecordsForTheRest) {
  const ShapeCase& c = GetParam();
  Config cfg = DEFAULT_CONFIG;
  c.edit(cfg);
  const Settings settings = settings_from_record(cfg);
  ASSERT_EQ(settings.destinations.size(), 2U) << ::testing::PrintToString(settings.notices);
  const Destination& entry = settings.destinations[1];
  EXPECT_EQ(entry.next.address, c.next);
  EXPECT_EQ(entry.prev.address, c.prev);
  EXPECT_EQ(value_kind_name(entry.value), value_kind_name(c.value));
  EXPECT_EQ(entry.pulses(), c.pulses);
  EXPECT_EQ(entry.next.problem, c.next_problem ? c.next_problem : "");
  EXPECT_TRUE(entry.prev.problem.empty()) << entry.prev.problem;
}

INSTANTIATE_TEST_SUITE_P(
    Table, EntryShape,
    ::testing::Values(
        ShapeCase{"text_takes_the_records", [](Config& c) { c["also_send_to"] = {"a:1"}; },
                  "/slide/next", "/slide/prev", ValueKind::integer, true, nullptr},
        ShapeCase{"text_takes_toggle_mode",
                  [](Config& c) {
                    c["toggle_mode"] = true;
                    c["also_send_to"] = {"a:1"};
                  },
                  "/slide/next", "/slide/prev", ValueKind::integer, false, nullptr},
        ShapeCase{"text_takes_the_records_value",
                  [](Config& c) {
                    c["value"] = "float";
                    c["also_send_to"] = {"a:1"};
                  },
                  "/slide/next", "/slide/prev", ValueKind::floating, true, nullptr},
        ShapeCase{"object_with_only_to",
                  [](Config& c) {
                    c["also_send_to"] = {{{"to", "a:1"}}};
                  },
                  "/slide/next", "/slide/prev", ValueKind::integer, true, nullptr},
        ShapeCase{"own_next_the_records_prev",
                  [](Config& c) {
                    c["also_send_to"] = {{{"to", "a:1"}, {"next_message", "/go"}}};
                  },
                  "/go", "/slide/prev", ValueKind::integer, true, nullptr},
        ShapeCase{"none_has_nothing_to_close",
                  [](Config& c) {
                    c["also_send_to"] = {{{"to", "a:1"}, {"value", "none"}}};
                  },
                  "/slide/next", "/slide/prev", ValueKind::none, false, nullptr},
        ShapeCase{
            "float_in_toggle_mode_of_its_own",
            [](Config& c) {
              c["also_send_to"] = {{{"to", "a:1"}, {"value", "float"}, {"toggle_mode", true}}};
            },
            "/slide/next", "/slide/prev", ValueKind::floating, false, nullptr},
        ShapeCase{"own_pulse_beside_the_records_toggle",
                  [](Config& c) {
                    c["toggle_mode"] = true;
                    c["also_send_to"] = {{{"to", "a:1"}, {"toggle_mode", false}}};
                  },
                  "/slide/next", "/slide/prev", ValueKind::integer, true, nullptr},
        ShapeCase{"own_int_beside_the_records_none",
                  [](Config& c) {
                    c["value"] = "none";
                    c["also_send_to"] = {{{"to", "a:1"}, {"value", "int"}}};
                  },
                  "/slide/next", "/slide/prev", ValueKind::integer, true, nullptr},
        // The NUL ends this direction for this destination; its PREV still goes.
        ShapeCase{
            "nul_in_its_own_next",
            [](Config& c) {
              c["also_send_to"] = {{{"to", "a:1"}, {"next_message", std::string("/a") + '\0'}}};
            },
            std::string("/a") + '\0', "/slide/prev", ValueKind::integer, true,
            "\"next_message\" contiene il carattere NUL (U+0000), che in OSC chiude "
            "l'indirizzo"}),
    [](const auto& info) { return std::string(info.param.name); });

// A file without objects: every destination gets what the record's own gets, as before.
TEST(EntryShape, AFileOfTextsSendsTheRecordsMessagesEverywhere) {
  Config cfg = DEFAULT_CONFIG;
  cfg["next_message"] = "/cue/go";
  cfg["also_send_to"] = {"a:1", "b.local:2"};
  const Settings settings = settings_from_record(cfg);
  ASSERT_EQ(settings.destinations.size(), 3U);
  for (const Destination& destination : settings.destinations) {
    EXPECT_TRUE(destination.same_messages(settings.destinations.front())) << destination.name();
    EXPECT_EQ(destination.next, (CueMessage{"/cue/go", ""}));
    EXPECT_EQ(destination.value, ValueKind::integer);
    EXPECT_TRUE(destination.pulses());
  }
}

TEST(EntryShape, TheLogNamesEachKindOfMessage) {
  Destination destination;
  destination.next.address = "/go";
  destination.prev.address = "/playhead/previous";
  const std::pair<std::pair<ValueKind, bool>, const char*> cases[] = {
      {{ValueKind::integer, false}, "/go, /playhead/previous, int 1 e 0"},
      {{ValueKind::integer, true}, "/go, /playhead/previous, int 1"},
      {{ValueKind::floating, false}, "/go, /playhead/previous, float 1.0 e 0.0"},
      {{ValueKind::floating, true}, "/go, /playhead/previous, float 1.0"},
      {{ValueKind::none, false}, "/go, /playhead/previous, senza valore"},
      {{ValueKind::none, true}, "/go, /playhead/previous, senza valore"}};
  for (const auto& [shape, text] : cases) {
    destination.value = shape.first;
    destination.toggle_mode = shape.second;
    EXPECT_EQ(destination.messages_text(), text);
  }
}

TEST(DestinationField, TextsBetweenCommasRoundTrip) {
  EXPECT_EQ(texts_from_field(" a:1 ,b:2,, c:3 ,"), (std::vector<std::string>{"a:1", "b:2", "c:3"}));
  EXPECT_EQ(texts_from_field("  "), std::vector<std::string>{});
  EXPECT_EQ(field_from_texts({"a:1", "b:2"}), "a:1, b:2");
  EXPECT_EQ(texts_from_field(field_from_texts({"a:1", "b:2"})),
            (std::vector<std::string>{"a:1", "b:2"}));
}

TEST(OtherDestinations, InTheRecordsOrderWithoutRepeatsOfAnyEarlierOne) {
  Config cfg = DEFAULT_CONFIG;
  cfg["port"] = "9000";  // the record's own port as text is still port 9000
  cfg["also_send_to"] = {"b:2", "127.0.0.1:9000", "a:1", "B:2"};
  std::vector<std::string> problems;
  std::vector<std::string> names;
  for (const Destination& d : other_destinations(cfg, &problems)) names.push_back(d.name());
  EXPECT_EQ(names, (std::vector<std::string>{"b:2", "a:1"}));
  EXPECT_EQ(problems.size(), 2U);

  // Sixteen destinations in all, the record's own counted even when it cannot be used: each
  // further one is named once, none is sent to.
  for (const bool main_usable : {true, false}) {
    Config many = DEFAULT_CONFIG;
    if (!main_usable) many["port"] = "no port";
    many["also_send_to"] = Config::array();
    for (int n = 1; n <= 17; ++n) many["also_send_to"].push_back("pc" + std::to_string(n) + ":1");
    problems.clear();
    EXPECT_EQ(other_destinations(many, &problems).size(), 15U);
    EXPECT_EQ(problems,
              (std::vector<std::string>{
                  "\"pc16:1\" non riceverà i segnali: al massimo 16 destinazioni in tutto",
                  "\"pc17:1\" non riceverà i segnali: al massimo 16 destinazioni in tutto"}));
  }

  // A record without the key has no other destination, and nothing to say.
  problems.clear();
  EXPECT_TRUE(other_destinations(DEFAULT_CONFIG, &problems).empty());
  EXPECT_TRUE(problems.empty());
}

// A key written twice keeps its last value, as any JSON reader does, but not in silence: Apply
// would drop the first without a word.
TEST(SettingsFromTheFile, AKeyWrittenTwiceIsNamedAndItsLastValueCounts) {
  const Settings settings = settings_from_text(
      R"({"ip": "127.0.0.1", "port": 9000, "next_message": "/n", "prev_message": "/p",)"
      R"( "next_key": "right", "prev_key": "left", "port": 9001, "port": 9002})");
  EXPECT_TRUE(settings.usable()) << settings.file_problem;
  EXPECT_EQ(settings.destinations.front().port, 9002);
  EXPECT_EQ(settings.notices,
            std::vector<std::string>{"La chiave \"port\" compare più volte in config.json: vale "
                                     "l'ultima, e \"Applica\" la scrive una volta sola."});
  // A nested object's keys are the entry's own business.
  EXPECT_TRUE(settings_from_text(R"({"ip": "127.0.0.1", "port": 9000, "next_message": "/n",)"
                                 R"( "prev_message": "/p", "next_key": "right",)"
                                 R"( "prev_key": "left", "notes": {"a": 1}, "other": {"a": 2}})")
                  .notices.empty());
}

}  // namespace
}  // namespace quarnel
