#include "ui/settings_form.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QKeyEvent>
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

  // Waits for the probe's line, the last one of a start-up.
  void wait_for_probe() {
    ASSERT_TRUE(wait_until(
        [&] { return log_lines(*window).join('\n').contains("OSC client inizializzato su"); }));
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

TEST_F(SettingsFormTest, UnknownKeyNameShowsRightArrowAndAnUntouchedApplyStoresRight) {
  write_settings([](Config& c) { c["prev_key"] = "home"; });
  SettingsForm& form = open_window();
  EXPECT_EQ(form.prev_key_option->currentText(), "Right Arrow");
  const qsizetype before = log_lines(*window).size();
  form.save_btn->click();
  EXPECT_EQ(load_config()["prev_key"], "right");
  // Both directions now on Right Arrow: saved as asked, and said.
  EXPECT_EQ(lines_since(before),
            (QStringList{"Configurazione salvata.",
                         "ERRORE: Tasto NEXT e Tasto PREV sono lo stesso tasto (\"right\"): ogni "
                         "pressione invia NEXT, PREV non scatterà mai."}));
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

TEST_F(SettingsFormTest, RejectedApplyStillMovesTheTestToTheNewAddress) {
  write_settings([](Config& c) { c["ip"] = "no-such-host.invalid"; });
  SettingsForm& form = open_window();
  form.ip_entry->setText(" 127.0.0.1 ");
  form.port_entry->setText("not a port");
  form.save_btn->click();
  EXPECT_EQ(last_line(), "ERRORE: Porta non valida.");

  EXPECT_EQ(run_test(form), "Messaggi di test inviati.");
  EXPECT_EQ(testing::receive_count(receiver, 2),
            (std::vector<OSCMessage>{{"/slide/next", "i", {1}}, {"/slide/prev", "i", {1}}}));
  EXPECT_EQ(load_config()["ip"], "no-such-host.invalid");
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

TEST_F(SettingsFormTest, ApplyKeepsTheStartupRecordAndOverwritesHandEdits) {
  testing::write_text(CONFIG_FILE, R"({"show": "Gala", "prev_key": "left", "next_key": "right",)"
                                   R"( "ip": "127.0.0.1", "port": 9000,)"
                                   R"( "next_message": "/n", "prev_message": "/p"})");
  SettingsForm& form = open_window();
  Config hand_edited = load_config();
  hand_edited["added_later"] = 1;
  hand_edited["toggle_mode"] = true;
  save_config(hand_edited);

  form.next_msg_entry->setText("  /go  ");
  form.save_btn->click();
  EXPECT_EQ(read_text(CONFIG_FILE),
            "{\n"
            "    \"show\": \"Gala\",\n"
            "    \"prev_key\": \"left\",\n"
            "    \"next_key\": \"right\",\n"
            "    \"ip\": \"127.0.0.1\",\n"
            "    \"port\": 9000,\n"
            "    \"next_message\": \"/go\",\n"
            "    \"prev_message\": \"/p\",\n"
            "    \"toggle_mode\": false\n"
            "}");
}

TEST_F(SettingsFormTest, TypedLabelsMatchExactly) {
  write_settings();
  SettingsForm& form = open_window();
  form.next_key_option->setEditText("Page Up");
  form.prev_key_option->setEditText("page down");
  form.save_btn->click();
  const Config saved = load_config();
  EXPECT_EQ(saved["next_key"], "page_up");
  EXPECT_EQ(saved["prev_key"], "left");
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
  const QList<QWidget*> rows = {form.ip_entry,        form.port_entry,      form.next_msg_entry,
                                form.prev_msg_entry,  form.next_key_option, form.prev_key_option,
                                form.toggle_checkbox, form.save_btn,        form.test_btn};
  QList<QWidget*> tab_order;
  QWidget* widget = rows.front();
  do {
    if (rows.contains(widget)) tab_order.append(widget);
    widget = widget->nextInFocusChain();
  } while (widget != rows.front());
  EXPECT_EQ(tab_order, rows);
}

struct RefusedHost {
  const char* name;
  QString typed;
  const char* line;

  friend void PrintTo(const RefusedHost& c, std::ostream* out) { *out << c.name; }
};

class HostRefusedAtApply : public SettingsFormTest,
                           public ::testing::WithParamInterface<RefusedHost> {};

// A destination that can never work is refused like a bad port: one red line, the file and the
// record as they were, so Test and presses keep going where they went.
TEST_P(HostRefusedAtApply, OneRedLineAndNothingChanges) {
  write_settings();
  SettingsForm& form = open_window();
  const std::string before = read_text(CONFIG_FILE);
  const Config record = window->cfg;
  form.ip_entry->setText(GetParam().typed);
  form.port_entry->setText("9100");
  const qsizetype lines_before = log_lines(*window).size();
  form.save_btn->click();

  EXPECT_EQ(lines_since(lines_before), QStringList{GetParam().line});
  EXPECT_EQ(log_colour(*window, log_lines(*window).size() - 1), "#FF0000");
  EXPECT_EQ(window->status_label->text(), "Stato: ERRORE");
  EXPECT_EQ(read_text(CONFIG_FILE), before);
  EXPECT_EQ(window->cfg, record);
}

INSTANTIATE_TEST_SUITE_P(
    Table, HostRefusedAtApply,
    ::testing::Values(
        RefusedHost{"space_inside", "127.0.0. 1",
                    "ERRORE: IP destinazione non valido: contiene uno spazio."},
        RefusedHost{"empty", "   ", "ERRORE: IP destinazione non valido: è vuoto."},
        RefusedHost{"port_in_the_host", "127.0.0.1:9000",
                    "ERRORE: IP destinazione non valido: contiene \":\" (sono ammessi lettere, "
                    "cifre, \"-\" e \".\")."},
        RefusedHost{"accented_letter", QString::fromUtf8("regìa.local"),
                    "ERRORE: IP destinazione non valido: contiene caratteri diversi da lettere "
                    "senza accento, cifre, \"-\" e \".\"."},
        RefusedHost{"long_label", QString(64, 'a') + ".lan",
                    "ERRORE: IP destinazione non valido: ha una parte tra i punti più lunga di 63 "
                    "caratteri."}),
    [](const auto& info) { return std::string(info.param.name); });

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
           form.ip_entry, form.port_entry, form.next_msg_entry, form.prev_msg_entry,
           form.next_key_option->lineEdit(), form.prev_key_option->lineEdit(), form.save_btn}) {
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
