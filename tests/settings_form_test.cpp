#include "ui/settings_form.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QKeyEvent>
#include <QLineEdit>
#include <filesystem>

#include "tests/support/fake_key_hook.h"
#include "tests/support/osc_receiver.h"
#include "tests/support/settings_for.h"
#include "tests/support/temp_dir.h"
#include "tests/support/window_probe.h"

namespace quarnel {
namespace {

using namespace std::chrono_literals;
using testing::log_colour;
using testing::log_lines;
using testing::OSCMessage;
using testing::read_text;
using testing::wait_until;
using testing::without_time;

// A key pressed and released on `widget`, as the keyboard would deliver it there.
void press_key(QWidget* widget, Qt::Key key, Qt::KeyboardModifiers modifiers = {},
               const QString& text = {}) {
  QKeyEvent down(QEvent::KeyPress, key, modifiers, text);
  QApplication::sendEvent(widget, &down);
  QKeyEvent up(QEvent::KeyRelease, key, modifiers, text);
  QApplication::sendEvent(widget, &up);
}

// Types `text` into the cell editor the table has open, and commits it with Return.
void type_into_open_cell(DestinationsTable& table, const QString& text) {
  auto* editor = table.cells->findChild<QLineEdit*>();
  ASSERT_NE(editor, nullptr) << "no cell is open for typing";
  editor->setText(text);
  press_key(editor, Qt::Key_Return);
  QApplication::processEvents();  // the cell takes a committed text at the next turn
}

// What a user who knew the one-line field does: removes every row, then types the list between
// commas into a new row's destination, which takes one row for each.
void type_destinations(SettingsForm& form, const QString& list) {
  DestinationsTable& table = *form.destinations_table;
  while (table.cells->rowCount() > 0) {
    table.cells->setCurrentCell(0, DestinationsTable::TO);
    table.remove_row();
  }
  if (list.trimmed().isEmpty()) return;
  table.add_row();
  type_into_open_cell(table, list);
}

// The destination cells, one a row.
QStringList destination_cells(const SettingsForm& form) {
  QStringList texts;
  const QTableWidget& cells = *form.destinations_table->cells;
  for (int row = 0; row < cells.rowCount(); ++row)
    texts.append(cells.item(row, DestinationsTable::TO)->text());
  return texts;
}

class SettingsFormTest : public ::testing::Test {
 protected:
  // Settings pointing at the test's receiver, as a file the window starts from.
  void write_settings(const testing::SettingsEdit& edit = {}) {
    testing::save_settings_for(receiver, edit);
  }

  SettingsForm& open_window() {
    auto hook = std::make_unique<FakeKeyHook>();
    keys = hook.get();
    window = std::make_unique<OSCQuarnelApp>(std::move(hook));
    wait_until([&] { return log_lines(*window).size() >= 2; });
    return *window->settings_form;
  }

  // A start-up that fails has no probe: its red line is the only one.
  SettingsForm& open_window_on_broken_file() {
    auto hook = std::make_unique<FakeKeyHook>();
    keys = hook.get();
    window = std::make_unique<OSCQuarnelApp>(std::move(hook));
    keys->wait_until_running();
    QApplication::processEvents();
    return *window->settings_form;
  }

  QString last_line() { return without_time(log_lines(*window).back()); }

  // The lines logged after the first `from`, without their time stamps.
  QStringList lines_since(qsizetype from) {
    QStringList lines;
    for (const QString& line : log_lines(*window).mid(from)) lines.append(without_time(line));
    return lines;
  }

  // Waits for the probe's line, the last one of a start-up, which names the destinations or
  // says why the record's own can never get a cue.
  void wait_for_probe() {
    ASSERT_TRUE(wait_until([&] {
      const QString log = log_lines(*window).join('\n');
      return log.contains("OSC client inizializzato su") ||
             log.contains("Errore inizializzazione OSC");
    }));
  }

  // Presses "Test OSC (invia)" and lets the window run until the Test has logged its result.
  QString run_test(SettingsForm& form) {
    const qsizetype lines_before = log_lines(*window).size();
    form.test_btn->click();
    EXPECT_FALSE(form.test_btn->isEnabled());  // under way on the worker, the window still live
    EXPECT_TRUE(wait_until([&] { return form.test_btn->isEnabled(); }));
    EXPECT_EQ(log_lines(*window).size(), lines_before + 1);
    return last_line();
  }

  testing::TempWorkDir dir;
  testing::UDPReceiver receiver;
  FakeKeyHook* keys = nullptr;
  std::unique_ptr<OSCQuarnelApp> window;
};

TEST_F(SettingsFormTest, FirstStartShowsTheDefaults) {
  SettingsForm& form = open_window();
  EXPECT_EQ(form.ip_entry->text(), "127.0.0.1");
  EXPECT_EQ(form.port_entry->text(), "9000");
  EXPECT_EQ(form.next_msg_entry->text(), "/slide/next");
  EXPECT_EQ(form.prev_msg_entry->text(), "/slide/prev");
  EXPECT_EQ(form.next_key_option->currentText(), "Right Arrow");
  EXPECT_EQ(form.prev_key_option->currentText(), "Left Arrow");
  EXPECT_FALSE(form.toggle_checkbox->isChecked());
  EXPECT_EQ(form.next_key_option->count(), 5);
  EXPECT_EQ(form.next_key_option->itemText(4), "Space");
}

// A name outside the five shows as the file holds it, never as a key that would fire; an Apply
// that leaves its box alone keeps it, and PREV, which works, still fires.
TEST_F(SettingsFormTest, UnknownKeyNameShowsAsStoredAndAnUntouchedApplyKeepsIt) {
  write_settings([](Config& c) {
    c["next_key"] = "pagedown";
    c["prev_key"] = "right";
  });
  SettingsForm& form = open_window();
  wait_for_probe();
  EXPECT_EQ(form.next_key_option->currentText(), "pagedown");
  EXPECT_EQ(form.prev_key_option->currentText(), "Right Arrow");
  const qsizetype before = log_lines(*window).size();
  form.save_btn->click();
  const Config saved = load_config();
  EXPECT_EQ(saved["next_key"], "pagedown");
  EXPECT_EQ(saved["prev_key"], "right");
  EXPECT_EQ(lines_since(before),
            (QStringList{"Configurazione salvata.",
                         "ERRORE: Tasto NEXT (\"next_key\": \"pagedown\") non è uno dei tasti "
                         "right, left, page_down, page_up, space: NEXT non scatterà mai."}));
  ASSERT_TRUE(keys->press(Key::right));
  EXPECT_EQ(testing::receive_count(receiver, 2),
            (std::vector<OSCMessage>{{"/slide/prev", "i", {1}}, {"/slide/prev", "i", {0}}}));
}

// "toggle_mode": 1 is no boolean the box can show: an untouched Apply keeps it as written, and
// says again that the file cannot be used; ticking the box writes true.
TEST_F(SettingsFormTest, ToggleModeTheBoxCannotShowStaysAsWrittenUntilTheBoxChanges) {
  write_settings([](Config& c) { c["toggle_mode"] = 1; });
  SettingsForm& form = open_window_on_broken_file();
  EXPECT_FALSE(form.toggle_checkbox->isChecked());
  const qsizetype before = log_lines(*window).size();
  form.save_btn->click();
  EXPECT_EQ(load_config()["toggle_mode"], 1);
  EXPECT_EQ(lines_since(before),
            (QStringList{"Configurazione salvata.",
                         "ERRORE: Errore caricamento configurazione: \"toggle_mode\" in "
                         "config.json deve essere true o false, non 1"}));
  form.toggle_checkbox->setChecked(true);
  form.save_btn->click();
  EXPECT_EQ(load_config()["toggle_mode"], true);
  EXPECT_EQ(last_line(), "Configurazione salvata.");
}

// "port": 1e3 is the number 1000: shown so, and applied as the integer, untouched.
TEST_F(SettingsFormTest, WholeNumberPortWrittenWithAnExponentShowsAndAppliesAsTheInteger) {
  testing::write_text(CONFIG_FILE, R"({"ip": "127.0.0.1", "port": 1e3, "next_message": "/n",)"
                                   R"( "prev_message": "/p", "next_key": "right",)"
                                   R"( "prev_key": "left", "toggle_mode": false})");
  SettingsForm& form = open_window();
  EXPECT_EQ(form.port_entry->text(), "1000");
  form.save_btn->click();
  EXPECT_EQ(last_line(), "Configurazione salvata.");
  const Config saved = load_config();
  EXPECT_TRUE(saved["port"].is_number_integer()) << saved["port"].dump();
  EXPECT_EQ(saved["port"], 1000);
}

TEST_F(SettingsFormTest, PortFieldIsAcceptedOnlyAsAWholeNumber) {
  write_settings();
  SettingsForm& form = open_window();
  const std::string before = read_text(CONFIG_FILE);
  for (const char* rejected : {"90 01", "9001a", "", "9000.0"}) {
    form.port_entry->setText(rejected);
    form.save_btn->click();
    EXPECT_EQ(last_line(), "ERRORE: Porta non valida.") << rejected;
    EXPECT_EQ(log_colour(*window, log_lines(*window).size() - 1), "#FF0000");
    EXPECT_EQ(window->status_label->text(), "Stato: ERRORE");
    EXPECT_EQ(read_text(CONFIG_FILE), before) << rejected;
  }
  form.port_entry->setText(" 9001 ");
  form.save_btn->click();
  EXPECT_EQ(last_line(), "Configurazione salvata.");
  EXPECT_EQ(load_config()["port"], 9001);
  EXPECT_EQ(form.port_entry->text(), " 9001 ");  // the field keeps what was typed
}

// A refused Apply changes nothing, not even where the Test sends: the Test tests what the presses
// do, and they still go where the file says.
TEST_F(SettingsFormTest, RefusedApplyLeavesTheTestWhereThePressesGo) {
  testing::UDPReceiver elsewhere;
  write_settings();
  SettingsForm& form = open_window();
  wait_for_probe();
  form.ip_entry->setText(" 127.0.0.2 ");
  form.port_entry->setText(QString::number(elsewhere.port()));
  type_destinations(form, "no port");
  form.save_btn->click();
  EXPECT_TRUE(last_line().startsWith("ERRORE: Altre destinazioni non valide"))
      << last_line().toStdString();

  EXPECT_EQ(run_test(form), "Messaggi di test inviati.");
  EXPECT_EQ(testing::receive_count(receiver, 2),
            (std::vector<OSCMessage>{{"/slide/next", "i", {1}}, {"/slide/prev", "i", {1}}}));
  EXPECT_TRUE(testing::receive_arrived(elsewhere).empty());
  EXPECT_EQ(window->cfg()["ip"], "127.0.0.1");
  ASSERT_TRUE(keys->press(Key::right));
  EXPECT_EQ(testing::receive_count(receiver, 2),
            (testing::Messages{testing::NEXT_1, testing::NEXT_0}));
}

TEST_F(SettingsFormTest, TestSendsOneAndOneIgnoringToggleMode) {
  write_settings([](Config& c) { c["toggle_mode"] = true; });
  SettingsForm& form = open_window();
  EXPECT_TRUE(form.toggle_checkbox->isChecked());
  EXPECT_EQ(run_test(form), "Messaggi di test inviati.");

  auto next = receiver.receive(1s);
  auto prev = receiver.receive(1s);
  ASSERT_TRUE(next && prev);
  EXPECT_EQ(testing::decode(*next), (OSCMessage{"/slide/next", "i", {1}}));
  EXPECT_EQ(testing::decode(*prev), (OSCMessage{"/slide/prev", "i", {1}}));
  EXPECT_GE(prev->arrived - next->arrived, 50ms);
  EXPECT_FALSE(receiver.receive(100ms));
  EXPECT_EQ(log_colour(*window, log_lines(*window).size() - 1), "#FFFFFF");
}

TEST_F(SettingsFormTest, TestUsesTheAppliedValuesNotTheFields) {
  write_settings();
  SettingsForm& form = open_window();
  form.port_entry->setText("1");
  form.next_msg_entry->setText("/edited");
  run_test(form);
  EXPECT_EQ(testing::receive_count(receiver, 2),
            (std::vector<OSCMessage>{{"/slide/next", "i", {1}}, {"/slide/prev", "i", {1}}}));
}

TEST_F(SettingsFormTest, TestReportsASenderThatCannotBeBuilt) {
  write_settings([](Config& c) { c["port"] = 70000; });
  SettingsForm& form = open_window();
  wait_for_probe();
  const QString result = run_test(form);
  EXPECT_TRUE(result.startsWith("ERRORE: Errore invio test: porta 70000 fuori intervallo"))
      << result.toStdString();
}

// The destination answers that nothing receives there: the Test says so, in red.
TEST_F(SettingsFormTest, TestSaysWhenNothingReceivesOnThePort) {
  int closed = 0;
  {
    testing::UDPReceiver gone;
    closed = gone.port();
  }
  testing::save_settings_for(receiver, [&](Config& c) {
    c["ip"] = "localhost";
    c["port"] = closed;
  });
  SettingsForm& form = open_window();
  EXPECT_EQ(run_test(form), QString("ERRORE: Nessun programma riceve su localhost:%1 (porta "
                                    "chiusa).")
                                .arg(closed));
  EXPECT_EQ(window->status_label->text(), "Stato: ERRORE");
  EXPECT_EQ(log_colour(*window, log_lines(*window).size() - 1), "#FF0000");
}

TEST_F(SettingsFormTest, TestToAHostNameSendsToItsAddress) {
  write_settings([](Config& c) { c["ip"] = "localhost"; });
  SettingsForm& form = open_window();
  EXPECT_EQ(run_test(form), "Messaggi di test inviati.");
  EXPECT_EQ(testing::receive_count(receiver, 2),
            (std::vector<OSCMessage>{{"/slide/next", "i", {1}}, {"/slide/prev", "i", {1}}}));
}

// A hand edit saved a moment before Apply, before the window has read it: Apply finds the file
// changed under the saves' lock, writes nothing, and reloads. The next Apply writes the user's
// own edit over the hand edit's other values.
TEST_F(SettingsFormTest, ApplyAfterAHandEditTheWindowHasNotReadReloadsInsteadOfWriting) {
  testing::write_text(CONFIG_FILE, R"({"show": "Gala", "prev_key": "left", "next_key": "right",)"
                                   R"( "ip": "127.0.0.1", "port": 9000,)"
                                   R"( "next_message": "/n", "prev_message": "/p"})");
  SettingsForm& form = open_window();
  Config hand_edited = load_config();
  hand_edited["added_later"] = 1;
  hand_edited["toggle_mode"] = true;
  hand_edited["prev_message"] = "/by/hand";
  save_config(hand_edited);
  const std::string hand_edit = read_text(CONFIG_FILE);

  form.next_msg_entry->setText("  /go  ");
  const qsizetype before = log_lines(*window).size();
  form.save_btn->click();
  EXPECT_EQ(read_text(CONFIG_FILE), hand_edit);
  EXPECT_EQ(lines_since(before),
            (QStringList{"ERRORE: Configurazione non salvata: config.json è cambiato su disco "
                         "dopo l'ultima lettura. La finestra lo rilegge ora; poi \"Applica\" salva "
                         "i campi modificati.",
                         "Impostazioni ricaricate: config.json è cambiato su disco. I campi "
                         "modificati e non ancora applicati restano come scritti: \"Applica\" "
                         "sostituirebbe ciò che il file contiene ora."}));
  EXPECT_EQ(form.prev_msg_entry->text(), "/by/hand");
  EXPECT_TRUE(form.toggle_checkbox->isChecked());

  form.save_btn->click();
  EXPECT_EQ(last_line(), "Configurazione salvata.");
  EXPECT_EQ(read_text(CONFIG_FILE),
            "{\n"
            "    \"show\": \"Gala\",\n"
            "    \"prev_key\": \"left\",\n"
            "    \"next_key\": \"right\",\n"
            "    \"ip\": \"127.0.0.1\",\n"
            "    \"port\": 9000,\n"
            "    \"next_message\": \"/go\",\n"
            "    \"prev_message\": \"/by/hand\",\n"
            "    \"added_later\": 1,\n"
            "    \"toggle_mode\": true\n"
            "}");
}

TEST_F(SettingsFormTest, TypedLabelIsStoredAsItsKeyName) {
  write_settings();
  SettingsForm& form = open_window();
  form.next_key_option->setEditText("Page Up");
  form.save_btn->click();
  EXPECT_EQ(load_config()["next_key"], "page_up");
}

// The user made the file read-only: root could write it, the program does not.
TEST_F(SettingsFormTest, ReadOnlyFileIsOneRedLineAndKeepsTheOldFile) {
  write_settings();
  SettingsForm& form = open_window();
  const std::string before = read_text(CONFIG_FILE);
  std::filesystem::permissions(CONFIG_FILE, std::filesystem::perms::owner_read);
  form.port_entry->setText("9100");
  form.save_btn->click();

  const QStringList lines = log_lines(*window);
  EXPECT_EQ(without_time(lines.back()),
            "ERRORE: Errore salvataggio configurazione: impossibile scrivere config.json: il "
            "file è in sola lettura");
  EXPECT_FALSE(lines.join('\n').contains("Configurazione salvata."));
  EXPECT_EQ(read_text(CONFIG_FILE), before);
  EXPECT_EQ(window->status_label->text(), "Stato: ERRORE");
}

// A file that lacks a key starts the window on its own record; Apply writes the user's keys
// back in their order, the missing one after them.
TEST_F(SettingsFormTest, PartialFileKeepsItsOwnKeysThroughApply) {
  testing::write_text(CONFIG_FILE, R"({"show": "Gala", "next_key": "space", "ip": "10.0.0.5",)"
                                   R"( "prev_key": "page_up", "next_message": "/go",)"
                                   R"( "prev_message": "/back"})");
  SettingsForm& form = open_window_on_broken_file();
  EXPECT_EQ(without_time(log_lines(*window).front()),
            "ERRORE: Errore caricamento configurazione: manca la chiave \"port\" in config.json");
  EXPECT_EQ(form.ip_entry->text(), "10.0.0.5");
  EXPECT_EQ(form.next_key_option->currentText(), "Space");

  form.save_btn->click();
  EXPECT_EQ(last_line(), "Configurazione salvata.");
  EXPECT_EQ(window->status_label->text(), "Stato: OK");
  EXPECT_EQ(read_text(CONFIG_FILE),
            "{\n"
            "    \"show\": \"Gala\",\n"
            "    \"next_key\": \"space\",\n"
            "    \"ip\": \"10.0.0.5\",\n"
            "    \"prev_key\": \"page_up\",\n"
            "    \"next_message\": \"/go\",\n"
            "    \"prev_message\": \"/back\",\n"
            "    \"port\": 9000,\n"
            "    \"toggle_mode\": false\n"
            "}");
}

// A hand edit with one missing comma is kept beside the file that Apply writes.
TEST_F(SettingsFormTest, ApplyOverAnUnparsableFileKeepsItsBytesAndSaysWhere) {
  const std::string hand_edit = R"({"ip": "10.0.0.5" "port": 9000})";
  testing::write_text(CONFIG_FILE, hand_edit);
  SettingsForm& form = open_window_on_broken_file();
  form.save_btn->click();

  EXPECT_EQ(last_line(),
            "Configurazione salvata. Il contenuto precedente, non valido, è conservato in "
            "config.json.bak.");
  EXPECT_EQ(read_text("config.json.bak"), hand_edit);
  EXPECT_EQ(load_config(), DEFAULT_CONFIG);
}

TEST_F(SettingsFormTest, NextPressAfterApplyGoesToTheNewDestination) {
  write_settings();
  SettingsForm& form = open_window();
  testing::UDPReceiver moved;
  form.port_entry->setText(QString::number(moved.port()));
  form.next_msg_entry->setText("/cue/go");
  form.toggle_checkbox->setChecked(true);
  form.save_btn->click();

  ASSERT_TRUE(keys->press(Key::right));
  EXPECT_EQ(testing::receive_count(moved, 1), (std::vector<OSCMessage>{{"/cue/go", "i", {1}}}));
  EXPECT_TRUE(testing::receive_arrived(receiver).empty());
}

TEST_F(SettingsFormTest, TabMovesDownTheRows) {
  SettingsForm& form = open_window();
  const QList<QWidget*> rows = {
      form.ip_entry,        form.port_entry,      form.destinations_table->cells,
      form.next_msg_entry,  form.prev_msg_entry,  form.next_key_option,
      form.prev_key_option, form.toggle_checkbox, form.save_btn,
      form.test_btn};
  // Every widget of the form that Tab stops at, in order: the rows alone.
  QList<QWidget*> tab_order;
  QWidget* widget = rows.front();
  do {
    if (form.isAncestorOf(widget) && (widget->focusPolicy() & Qt::TabFocus) &&
        !widget->focusProxy())
      tab_order.append(widget);
    widget = widget->nextInFocusChain();
  } while (widget != rows.front());
  EXPECT_EQ(tab_order, rows);
}

struct Refused {
  const char* name;
  std::function<void(SettingsForm&)> edit;
  std::string line;

  friend void PrintTo(const Refused& c, std::ostream* out) { *out << c.name; }
};

class RefusedAtApply : public SettingsFormTest, public ::testing::WithParamInterface<Refused> {};

// What can never work, or would not be what the user sees, is refused: one red line, the file
// and the record as they were, so Test and presses keep going where they went.
TEST_P(RefusedAtApply, OneRedLineAndNothingChanges) {
  write_settings();
  SettingsForm& form = open_window();
  const std::string before = read_text(CONFIG_FILE);
  const Config record = window->cfg();
  form.port_entry->setText("9100");
  GetParam().edit(form);
  const qsizetype lines_before = log_lines(*window).size();
  form.save_btn->click();

  EXPECT_EQ(lines_since(lines_before), QStringList{QString::fromStdString(GetParam().line)});
  EXPECT_EQ(log_colour(*window, log_lines(*window).size() - 1), "#FF0000");
  EXPECT_EQ(window->status_label->text(), "Stato: ERRORE");
  EXPECT_EQ(read_text(CONFIG_FILE), before);
  EXPECT_EQ(window->cfg(), record);
}

auto type_host(const char* host) {
  return [host](SettingsForm& form) { form.ip_entry->setText(QString::fromUtf8(host)); };
}
auto type_port(const char* port) {
  return [port](SettingsForm& form) { form.port_entry->setText(port); };
}
auto type_others(const char* others) {
  return [others](SettingsForm& form) { type_destinations(form, others); };
}
auto type_next_key(const char* label) {
  return [label](SettingsForm& form) { form.next_key_option->setEditText(label); };
}
auto type_next_address(const QString& address) {
  return [address](SettingsForm& form) { form.next_msg_entry->setText(address); };
}

const char* const NOT_IPV4 =
    "ERRORE: IP destinazione non valido: sembra un indirizzo IPv4 ma non lo è: servono quattro "
    "numeri da 0 a 255 separati da punti.";
const char* const NOT_A_LABEL =
    "\" non è uno dei tasti Right Arrow, Left Arrow, Page Down, Page Up, Space.";

INSTANTIATE_TEST_SUITE_P(
    Table, RefusedAtApply,
    ::testing::Values(
        Refused{"space_inside", type_host("127.0.0. 1"),
                "ERRORE: IP destinazione non valido: contiene uno spazio."},
        Refused{"empty", type_host("   "), "ERRORE: IP destinazione non valido: è vuoto."},
        Refused{"port_in_the_host", type_host("127.0.0.1:9000"),
                "ERRORE: IP destinazione non valido: contiene \":\" (sono ammessi lettere, "
                "cifre, \"-\" e \".\")."},
        Refused{"accented_letter", type_host("regìa.local"),
                "ERRORE: IP destinazione non valido: contiene caratteri diversi da lettere "
                "senza accento, cifre, \"-\" e \".\"."},
        Refused{"long_label",
                [](SettingsForm& form) { form.ip_entry->setText(QString(64, 'a') + ".lan"); },
                "ERRORE: IP destinazione non valido: ha una parte tra i punti più lunga di 63 "
                "caratteri."},
        Refused{"host_past_255", type_host("256.1.1.1"), NOT_IPV4},
        Refused{"host_of_three_numbers", type_host("1.2.3"), NOT_IPV4},
        Refused{"zero_padded_host", type_host("192.168.001.020"), NOT_IPV4},
        Refused{"short_host", type_host("127.1"), NOT_IPV4},
        Refused{"port_minus_one", type_port("-1"), "ERRORE: Porta non valida."},
        Refused{"port_past_65535", type_port("65536"), "ERRORE: Porta non valida."},
        Refused{"port_zero", type_port("0"), "ERRORE: Porta non valida."},
        Refused{"label_in_italian", type_next_key("Spazio"),
                std::string("ERRORE: Tasto NEXT non valido: \"Spazio") + NOT_A_LABEL},
        Refused{"label_in_lower_case", type_next_key("page down"),
                std::string("ERRORE: Tasto NEXT non valido: \"page down") + NOT_A_LABEL},
        Refused{"zero_width_space", type_next_address(QString::fromUtf8("/slide/\u200bnext")),
                "ERRORE: Messaggio NEXT non valido: contiene un carattere invisibile (U+200B), "
                "che non si vede."},
        Refused{"no_break_space", type_next_address(QString::fromUtf8("/slide\u00a0next")),
                "ERRORE: Messaggio NEXT non valido: contiene uno spazio speciale (U+00A0), che "
                "non si vede."},
        Refused{"tab", type_next_address("/slide\tnext"),
                "ERRORE: Messaggio NEXT non valido: contiene un carattere di controllo (U+0009), "
                "che non si vede."},
        Refused{"bell", type_next_address("/slide/next\a"),
                "ERRORE: Messaggio NEXT non valido: contiene un carattere di controllo (U+0007), "
                "che non si vede."},
        Refused{"byte_order_mark", type_next_address(QString::fromUtf8("/slide/next\ufeff")),
                "ERRORE: Messaggio NEXT non valido: contiene un carattere invisibile (U+FEFF), "
                "che non si vede."},
        Refused{"direction_override", type_next_address(QString::fromUtf8("/\u202etxen/edils")),
                "ERRORE: Messaggio NEXT non valido: contiene un controllo della direzione del "
                "testo (U+202E), che non si vede."},
        // The first entry that can never work is named; nothing of the Apply is written.
        Refused{"other_without_a_port", type_others("192.168.1.20:9000, 10.0.0.2, pc"),
                "ERRORE: Altre destinazioni non valide: \"10.0.0.2\": manca la porta (si scrive "
                "host:porta, per esempio 192.168.1.20:9000)."},
        Refused{"other_port_past_65535", type_others("pc:70000"),
                "ERRORE: Altre destinazioni non valide: \"pc:70000\": porta 70000 fuori "
                "intervallo (1-65535)."},
        Refused{"other_host_with_a_space", type_others("regia pc:9000"),
                "ERRORE: Altre destinazioni non valide: \"regia pc:9000\": l'host contiene uno "
                "spazio."},
        Refused{"other_is_the_main_destination", type_others("127.0.0.1:9100"),
                "ERRORE: Altre destinazioni non valide: \"127.0.0.1:9100\" è già una "
                "destinazione, e riceverebbe ogni segnale due volte."},
        Refused{"other_twice", type_others("luci.local:7000, LUCI.local:7000"),
                "ERRORE: Altre destinazioni non valide: \"LUCI.local:7000\" è già una "
                "destinazione, e riceverebbe ogni segnale due volte."},
        // The main destination and fifteen further ones fill the room; the sixteenth is named.
        Refused{"other_past_sixteen_in_all",
                type_others("p1:1, p2:1, p3:1, p4:1, p5:1, p6:1, p7:1, p8:1, p9:1, p10:1, p11:1, "
                            "p12:1, p13:1, p14:1, p15:1, p16:1"),
                "ERRORE: Altre destinazioni non valide: \"p16:1\": al massimo 16 destinazioni "
                "in tutto."}),
    [](const auto& info) { return std::string(info.param.name); });

// The further destinations show as the file lists them; Apply keeps the list as written unless
// the field changed, and a file without one gets none.
// A receiver typed twice, once by a name whose address is known and once by that address, is
// refused as a text typed twice is: it would fire every cue twice.
TEST_F(SettingsFormTest, TwoSpellingsOfOneReceiverAreRefused) {
  testing::UDPReceiver lights;
  const std::string by_name = "localhost:" + std::to_string(lights.port());
  write_settings([&](Config& c) { c["also_send_to"] = {by_name}; });
  SettingsForm& form = open_window();
  wait_for_probe();
  // Once a cue reaches it, the name's address is known.
  bool reached = false;
  for (int press = 0; press < 50 && !reached; ++press) {
    ASSERT_TRUE(keys->press(Key::right));
    reached = lights.receive(200ms).has_value();
  }
  ASSERT_TRUE(reached) << "localhost never got a cue";
  const std::string before = read_text(CONFIG_FILE);
  const std::string by_address = "127.0.0.1:" + std::to_string(lights.port());
  type_destinations(form, QString::fromStdString(by_name + ", " + by_address));
  form.save_btn->click();
  EXPECT_EQ(last_line(),
            QString::fromStdString("ERRORE: Altre destinazioni non valide: \"" + by_address +
                                   "\" è lo stesso ricevitore di " + by_name + " (" + by_address +
                                   "), e riceverebbe ogni segnale due volte."));
  EXPECT_EQ(read_text(CONFIG_FILE), before);
}

TEST_F(SettingsFormTest, FurtherDestinationsAreWrittenOnlyWhenTheFieldChanged) {
  write_settings();
  SettingsForm& form = open_window();
  EXPECT_EQ(destination_cells(form), QStringList{});
  form.port_entry->setText("9100");
  form.save_btn->click();
  EXPECT_FALSE(load_config().contains("also_send_to"));

  window.reset();
  write_settings([](Config& c) { c["also_send_to"] = {"backup.local:9001", " 10.0.0.5:9000"}; });
  SettingsForm& reopened = open_window();
  EXPECT_EQ(destination_cells(reopened), (QStringList{"backup.local:9001", " 10.0.0.5:9000"}));
  reopened.port_entry->setText("9100");
  reopened.save_btn->click();
  EXPECT_EQ(last_line(), "Configurazione salvata.");
  EXPECT_EQ(load_config()["also_send_to"], Config({"backup.local:9001", " 10.0.0.5:9000"}));

  type_destinations(reopened, "backup.local:9001, luci.local:7000");
  reopened.save_btn->click();
  EXPECT_EQ(load_config()["also_send_to"], Config({"backup.local:9001", "luci.local:7000"}));
  type_destinations(reopened, "");
  reopened.save_btn->click();
  EXPECT_EQ(load_config()["also_send_to"], Config::array());
}

// The machine may be off now: a name that does not resolve is still a name.
TEST_F(SettingsFormTest, UnresolvableNameIsStillSaved) {
  write_settings();
  SettingsForm& form = open_window();
  form.ip_entry->setText(" no-such-host.invalid ");
  form.save_btn->click();
  EXPECT_EQ(last_line(), "Configurazione salvata.");
  EXPECT_EQ(load_config()["ip"], "no-such-host.invalid");
}

struct ApplyNotice {
  const char* name;
  std::function<void(SettingsForm&)> edit;
  QStringList after_saved;  // the lines that follow "Configurazione salvata."
  const char* stored_key;
  Config stored;

  friend void PrintTo(const ApplyNotice& c, std::ostream* out) { *out << c.name; }
};

class NoticeAtApply : public SettingsFormTest, public ::testing::WithParamInterface<ApplyNotice> {};

// A notice, not a refusal: the file is written as asked, and red lines say what will follow.
TEST_P(NoticeAtApply, SavedAndNamed) {
  write_settings();
  SettingsForm& form = open_window();
  wait_for_probe();
  GetParam().edit(form);
  const qsizetype lines_before = log_lines(*window).size();
  form.save_btn->click();

  const QStringList lines = lines_since(lines_before);
  ASSERT_FALSE(lines.isEmpty());
  EXPECT_EQ(lines.front(), "Configurazione salvata.");
  EXPECT_EQ(lines.mid(1), GetParam().after_saved);
  for (qsizetype i = 1; i < lines.size(); ++i)
    EXPECT_EQ(log_colour(*window, lines_before + i), "#FF0000");
  EXPECT_EQ(load_config()[GetParam().stored_key], GetParam().stored);
}

INSTANTIATE_TEST_SUITE_P(
    Table, NoticeAtApply,
    ::testing::Values(
        ApplyNotice{"nothing_to_say", [](SettingsForm&) {}, {}, "next_message", "/slide/next"},
        ApplyNotice{"same_key",
                    [](SettingsForm& form) { form.prev_key_option->setCurrentIndex(0); },
                    {"ERRORE: Tasto NEXT e Tasto PREV sono lo stesso tasto (\"right\"): ogni "
                     "pressione invia NEXT, PREV non scatterà mai."},
                    "prev_key",
                    "right"},
        ApplyNotice{"no_leading_slash",
                    [](SettingsForm& form) { form.next_msg_entry->setText("slide/next"); },
                    {"ERRORE: Messaggio NEXT (\"next_message\": \"slide/next\") non inizia con "
                     "\"/\": molti ricevitori (Pure Data, osc.js) scartano il messaggio."},
                    "next_message",
                    "slide/next"},
        ApplyNotice{"empty_address",
                    [](SettingsForm& form) { form.prev_msg_entry->setText("  "); },
                    {"ERRORE: Messaggio PREV (\"prev_message\": \"\") è vuoto: molti ricevitori "
                     "(Pure Data, osc.js) scartano il messaggio."},
                    "prev_message",
                    ""},
        ApplyNotice{"pattern",
                    [](SettingsForm& form) { form.next_msg_entry->setText("/slide/*"); },
                    {"ERRORE: Messaggio NEXT (\"next_message\": \"/slide/*\") contiene \"*\", "
                     "un carattere di pattern OSC: un ricevitore che confronta i pattern fa "
                     "scattare ogni cue che corrisponde, uno che confronta gli indirizzi esatti "
                     "nessuno."},
                    "next_message",
                    "/slide/*"},
        ApplyNotice{"utf8_is_fine",
                    [](SettingsForm& form) {
                      form.next_msg_entry->setText(QString::fromUtf8("/diapositiva/più"));
                    },
                    {},
                    "next_message",
                    "/diapositiva/più"}),
    [](const auto& info) { return std::string(info.param.name); });

struct StartNotice {
  const char* name;
  testing::SettingsEdit edit;
  QStringList notices;

  friend void PrintTo(const StartNotice& c, std::ostream* out) { *out << c.name; }
};

class NoticeAtStart : public SettingsFormTest, public ::testing::WithParamInterface<StartNotice> {};

// Settings written by hand that silence a cue are named as the window comes up, right after the
// line that says the file was loaded.
TEST_P(NoticeAtStart, NamedRightAfterTheFileIsLoaded) {
  write_settings(GetParam().edit);
  open_window();
  wait_for_probe();
  const QStringList lines = lines_since(0);
  EXPECT_EQ(lines.front(), "Configurazione caricata.");
  EXPECT_EQ(lines.mid(1, lines.size() - 2), GetParam().notices);
}

INSTANTIATE_TEST_SUITE_P(
    Table, NoticeAtStart,
    ::testing::Values(
        StartNotice{"upper_case_key",
                    [](Config& c) { c["next_key"] = "RIGHT"; },
                    {"ERRORE: Tasto NEXT (\"next_key\": \"RIGHT\") non è uno dei tasti right, "
                     "left, page_down, page_up, space: NEXT non scatterà mai."}},
        StartNotice{"same_key_and_an_address",
                    [](Config& c) {
                      c["next_key"] = "space";
                      c["prev_key"] = "space";
                      c["prev_message"] = "/slide/{next,prev}";
                    },
                    {"ERRORE: Tasto NEXT e Tasto PREV sono lo stesso tasto (\"space\"): ogni "
                     "pressione invia NEXT, PREV non scatterà mai.",
                     "ERRORE: Messaggio PREV (\"prev_message\": \"/slide/{next,prev}\") "
                     "contiene \"{\", un carattere di pattern OSC: un ricevitore che confronta i "
                     "pattern fa scattare ogni cue che corrisponde, uno che confronta gli "
                     "indirizzi esatti nessuno."}}),
    [](const auto& info) { return std::string(info.param.name); });

struct FromTheFile {
  const char* name;
  testing::SettingsEdit edit;
  QStringList lines;  // the start-up's lines, but for the probe's
  std::function<void(SettingsForm&)> check;

  friend void PrintTo(const FromTheFile& c, std::ostream* out) { *out << c.name; }
};

class StartFromTheFile : public SettingsFormTest,
                         public ::testing::WithParamInterface<FromTheFile> {};

// Hand-written values as the window meets them: checked, never guessed, shown as the file holds
// them, and each problem said in a line whose value is quoted cut and whose sentence is whole.
TEST_P(StartFromTheFile, ShowsWhatTheFileHoldsAndSaysWhatIsWrong) {
  const FromTheFile& c = GetParam();
  write_settings(c.edit);
  SettingsForm& form = open_window_on_broken_file();
  QStringList lines;
  wait_until([&] {
    lines.clear();
    for (const QString& line : lines_since(0))
      if (!line.startsWith("OSC client inizializzato su")) lines.append(line);
    return lines.size() >= c.lines.size();
  });
  EXPECT_EQ(lines, c.lines);
  EXPECT_EQ(window->status_label->text(),
            c.lines.join('\n').contains("ERRORE") ? "Stato: ERRORE" : "Stato: OK");
  c.check(form);
}

const QString NOT_ONE_OF_THE_FIVE =
    " non è uno dei tasti right, left, page_down, page_up, space: NEXT non scatterà mai.";

INSTANTIATE_TEST_SUITE_P(
    Table, StartFromTheFile,
    ::testing::Values(
        FromTheFile{"toggle_false_in_quotes",
                    [](Config& c) { c["toggle_mode"] = "false"; },
                    {"ERRORE: Errore caricamento configurazione: \"toggle_mode\" in config.json "
                     "deve essere true o false, non \"false\""},
                    [](SettingsForm& form) { EXPECT_FALSE(form.toggle_checkbox->isChecked()); }},
        FromTheFile{"toggle_no_in_quotes",
                    [](Config& c) { c["toggle_mode"] = "no"; },
                    {"ERRORE: Errore caricamento configurazione: \"toggle_mode\" in config.json "
                     "deve essere true o false, non \"no\""},
                    [](SettingsForm& form) { EXPECT_FALSE(form.toggle_checkbox->isChecked()); }},
        FromTheFile{"toggle_zero_in_quotes",
                    [](Config& c) { c["toggle_mode"] = "0"; },
                    {"ERRORE: Errore caricamento configurazione: \"toggle_mode\" in config.json "
                     "deve essere true o false, non \"0\""},
                    [](SettingsForm& form) { EXPECT_FALSE(form.toggle_checkbox->isChecked()); }},
        FromTheFile{
            "key_name_outside_the_five",
            [](Config& c) { c["next_key"] = "pagedown"; },
            {"Configurazione caricata.",
             "ERRORE: Tasto NEXT (\"next_key\": \"pagedown\")" + NOT_ONE_OF_THE_FIVE},
            [](SettingsForm& form) { EXPECT_EQ(form.next_key_option->currentText(), "pagedown"); }},
        FromTheFile{"address_with_a_nul",
                    [](Config& c) { c["next_message"] = std::string("/cue/1") + '\0' + "2"; },
                    {"Configurazione caricata.",
                     "ERRORE: Messaggio NEXT (\"next_message\": \"/cue/1\\u00002\") contiene il "
                     "carattere NUL (U+0000), che in OSC chiude l'indirizzo: NEXT non scatterà "
                     "mai."},
                    [](SettingsForm&) {}},
        FromTheFile{"address_reversed_by_an_override",
                    [](Config& c) { c["next_message"] = "/\u202etxen/edils"; },
                    {"Configurazione caricata.",
                     "ERRORE: Messaggio NEXT (\"next_message\": \"/\\u202etxen/edils\") contiene "
                     "un controllo della direzione del testo (U+202E), che non si vede: "
                     "l'indirizzo inviato non è quello che si legge."},
                    [](SettingsForm&) {}},
        FromTheFile{
            "key_name_of_1500",
            [](Config& c) { c["next_key"] = std::string(1500, 'k'); },
            {"Configurazione caricata.", "ERRORE: Tasto NEXT (\"next_key\": \"" +
                                             QString(199, 'k') + "\u2026)" + NOT_ONE_OF_THE_FIVE},
            [](SettingsForm&) {}},
        FromTheFile{"address_of_1501",
                    [](Config& c) { c["next_message"] = "/" + std::string(1500, 'x'); },
                    {"Configurazione caricata.",
                     "Messaggio NEXT: il valore in config.json ha 1501 caratteri, più di quanti "
                     "il campo ne mostri. \"Applica\" lo conserva intero finché il campo non "
                     "cambia."},
                    [](SettingsForm& form) {
                      EXPECT_EQ(form.next_msg_entry->text(),
                                "/" + QString(SettingsForm::MAX_TEXT_LENGTH, 'x'));
                      EXPECT_FALSE(form.next_msg_entry->toolTip().isEmpty());
                    }}),
    [](const auto& info) { return std::string(info.param.name); });

// A value longer than its field shows cut and marked, and stays whole: an Apply that leaves the
// field alone keeps it, and a reload does not take the cut for the user's edit.
TEST_F(SettingsFormTest, ValueLongerThanItsFieldStaysWholeUntilTheFieldIsChanged) {
  const std::string address = "/" + std::string(1500, 'x');
  write_settings([&](Config& c) { c["next_message"] = address; });
  SettingsForm& form = open_window();
  wait_for_probe();
  form.port_entry->setText("9100");
  form.save_btn->click();
  EXPECT_EQ(last_line(), "Configurazione salvata.");
  EXPECT_EQ(load_config()["next_message"], address);

  Config edited = load_config();
  edited["prev_message"] = "/from/file";
  const qsizetype before = log_lines(*window).size();
  save_config(edited);
  ASSERT_TRUE(wait_until([&] { return log_lines(*window).size() > before; }));
  EXPECT_EQ(lines_since(before),
            QStringList{"Impostazioni ricaricate: config.json è cambiato su disco."});

  form.next_msg_entry->setText(form.next_msg_entry->text().chopped(1) + "y");
  form.save_btn->click();
  EXPECT_EQ(last_line(),
            "ERRORE: Messaggio NEXT: testo troppo lungo, oltre 1024 caratteri. Configurazione "
            "non salvata.");
  EXPECT_EQ(load_config()["next_message"], address);
}

// The status says what stands: a direction that can never fire keeps it on ERRORE through
// events that go well, until the settings are fixed.
TEST_F(SettingsFormTest, StatusStaysOnErrorWhileANoticeStands) {
  write_settings([](Config& c) { c["next_key"] = "foo"; });
  SettingsForm& form = open_window();
  wait_for_probe();
  EXPECT_EQ(window->status_label->text(), "Stato: ERRORE");
  EXPECT_EQ(run_test(form), "Messaggi di test inviati.");
  EXPECT_EQ(window->status_label->text(), "Stato: ERRORE");

  form.next_key_option->setCurrentIndex(2);  // Page Down
  form.save_btn->click();
  EXPECT_EQ(last_line(), "Configurazione salvata.");
  EXPECT_EQ(window->status_label->text(), "Stato: OK");
}

// A paste longer than a field takes is cut by the field; the cut text is never stored.
TEST_F(SettingsFormTest, PasteCutByTheFieldIsRefusedNotSaved) {
  write_settings();
  SettingsForm& form = open_window();
  const std::string before = read_text(CONFIG_FILE);
  QApplication::clipboard()->setText("/" + QString(200000, 'x'));
  form.next_msg_entry->clear();
  form.next_msg_entry->paste();
  EXPECT_LT(form.next_msg_entry->text().size(), 200001);  // what the field kept
  form.save_btn->click();
  EXPECT_EQ(last_line(),
            "ERRORE: Messaggio NEXT: testo troppo lungo, oltre 1024 caratteri. Configurazione "
            "non salvata.");
  EXPECT_EQ(read_text(CONFIG_FILE), before);

  const QString longest = "/" + QString(SettingsForm::MAX_TEXT_LENGTH - 1, 'x');
  QApplication::clipboard()->setText(longest);
  form.next_msg_entry->clear();
  form.next_msg_entry->paste();
  form.save_btn->click();
  EXPECT_EQ(last_line(), "Configurazione salvata.");
  EXPECT_EQ(load_config()["next_message"], longest.toStdString());
}

// Return applies, as in any form: in each field, and on a focused "Applica".
TEST_F(SettingsFormTest, ReturnApplies) {
  write_settings();
  SettingsForm& form = open_window();
  int port = 9100;
  for (QWidget* target : std::initializer_list<QWidget*>{
           form.ip_entry, form.port_entry, form.destinations_table->cells, form.next_msg_entry,
           form.prev_msg_entry, form.next_key_option->lineEdit(), form.prev_key_option->lineEdit(),
           form.save_btn}) {
    form.port_entry->setText(QString::number(++port));
    press_key(target, Qt::Key_Return);
    EXPECT_EQ(last_line(), "Configurazione salvata.") << target->metaObject()->className();
    EXPECT_EQ(load_config()["port"], port) << target->metaObject()->className();
  }
  // Enter on the keypad, too.
  form.port_entry->setText("9000");
  press_key(form.port_entry, Qt::Key_Enter);
  EXPECT_EQ(load_config()["port"], 9000);
}

}  // namespace
}  // namespace quarnel
