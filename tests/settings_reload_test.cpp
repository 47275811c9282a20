// The window follows the settings file when another program changes it: the record (and with it
// the Test) takes the file's values, the form shows them, and a field the user is editing keeps
// its text. Also when the working folder goes away and comes back, or is renamed away.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "tests/support/fake_key_hook.h"
#include "tests/support/osc_receiver.h"
#include "tests/support/settings_for.h"
#include "tests/support/temp_dir.h"
#include "tests/support/window_probe.h"
#include "ui/settings_form.h"
#include "ui/settings_watch.h"
#include "ui/working_folder.h"

namespace quarnel {
namespace {

using namespace std::chrono_literals;
using testing::log_colour;
using testing::log_lines;
using testing::OSCMessage;
using testing::read_text;
using testing::wait_until;
using testing::without_time;

const QString RELOADED =
    QString::fromUtf8("Impostazioni ricaricate: config.json è cambiato su disco.");
const QString RELOADED_KEEPING_EDITS = QString::fromUtf8(
    "Impostazioni ricaricate: config.json è cambiato su disco. I campi modificati e non ancora "
    "applicati restano come scritti: \"Applica\" sostituirebbe ciò che il file contiene ora.");

// Within a second of the change, as the user sees it.
constexpr int RELOAD_LIMIT_MS = 1000;

// How another program saves: written in place, or written beside and renamed over the file.
enum class Save { in_place, by_rename };

void save_as_another_program(const Config& cfg, Save how) {
  const std::string text = cfg.dump(2);
  if (how == Save::in_place) {
    testing::write_text(CONFIG_FILE, text);
  } else {
    testing::write_text("config.json.editor-tmp", text);
    std::filesystem::rename("config.json.editor-tmp", CONFIG_FILE);
  }
}

class SettingsReload : public ::testing::TestWithParam<Save> {
 protected:
  SettingsForm& open_window(const testing::SettingsEdit& edit = {}) {
    record = testing::save_settings_for(receiver, edit);
    window = std::make_unique<OSCQuarnelApp>(std::make_unique<FakeKeyHook>());
    EXPECT_TRUE(wait_until(
        [&] { return log_lines(*window).join('\n').contains("OSC client inizializzato su"); }));
    return *window->settings_form;
  }

  QStringList lines_since(qsizetype from) {
    QStringList lines;
    for (const QString& line : log_lines(*window).mid(from)) lines.append(without_time(line));
    return lines;
  }

  // Saves `cfg` as another program would and waits for the window's first line about it.
  QStringList change_file(const Config& cfg) {
    const qsizetype before = log_lines(*window).size();
    save_as_another_program(cfg, GetParam());
    EXPECT_TRUE(wait_until([&] { return log_lines(*window).size() > before; }, RELOAD_LIMIT_MS))
        << "no line within " << RELOAD_LIMIT_MS << " ms";
    // Notices follow the first line in the same turn of the event loop.
    QApplication::processEvents();
    return lines_since(before);
  }

  testing::TempWorkDir dir;
  testing::UDPReceiver receiver;
  Config record;
  std::unique_ptr<OSCQuarnelApp> window;
};

TEST_P(SettingsReload, FormRecordAndTestFollowTheFile) {
  SettingsForm& form = open_window();
  testing::UDPReceiver moved;
  Config edited = record;
  edited["port"] = moved.port();
  edited["next_message"] = "/cue/go";
  edited["toggle_mode"] = true;
  edited["show"] = "Gala";

  EXPECT_EQ(change_file(edited), QStringList{RELOADED});
  EXPECT_EQ(log_colour(*window, log_lines(*window).size() - 1), "#FFFFFF");
  EXPECT_EQ(window->cfg(), edited);
  EXPECT_EQ(form.port_entry->text(), QString::number(moved.port()));
  EXPECT_EQ(form.next_msg_entry->text(), "/cue/go");
  EXPECT_TRUE(form.toggle_checkbox->isChecked());

  form.test_btn->click();
  EXPECT_EQ(testing::receive_count(moved, 2),
            (std::vector<OSCMessage>{{"/cue/go", "i", {1}}, {"/slide/prev", "i", {1}}}));
  EXPECT_TRUE(testing::receive_arrived(receiver).empty());
  ASSERT_TRUE(wait_until([&] { return form.test_btn->isEnabled(); }));
}

TEST_P(SettingsReload, FieldBeingEditedKeepsItsTextAndApplyWritesItOverTheFile) {
  SettingsForm& form = open_window();
  form.next_msg_entry->setText("/my/edit");
  Config edited = record;
  edited["prev_message"] = "/from/file";
  edited["next_message"] = "/also/from/file";
  edited["show"] = "Gala";

  EXPECT_EQ(change_file(edited), QStringList{RELOADED_KEEPING_EDITS});
  EXPECT_EQ(log_colour(*window, log_lines(*window).size() - 1), "#FFFFFF");
  EXPECT_EQ(form.next_msg_entry->text(), "/my/edit");
  EXPECT_EQ(form.prev_msg_entry->text(), "/from/file");
  EXPECT_EQ(window->cfg()["next_message"], "/also/from/file");  // in effect until Apply

  form.save_btn->click();
  Config expected = edited;
  expected["next_message"] = "/my/edit";
  EXPECT_EQ(load_config(), expected);  // the file's other values and its extra key stay
}

// The window's own Apply changes the file too, but that is no news: the next line is about the
// next change made by somebody else.
TEST_P(SettingsReload, OwnApplyIsNoReload) {
  SettingsForm& form = open_window();
  form.port_entry->setText("9100");
  const qsizetype before = log_lines(*window).size();
  form.save_btn->click();
  Config edited = load_config();
  edited["prev_message"] = "/later";
  // Past the watch's delay, so that the Apply's own change has been looked at by now.
  QElapsedTimer since_apply;
  since_apply.start();
  wait_until([&] { return since_apply.elapsed() > SettingsWatch::DELAY_MS + 50; });
  change_file(edited);
  EXPECT_EQ(lines_since(before), (QStringList{"Configurazione salvata.", RELOADED}));
}

TEST_P(SettingsReload, UnusableFileIsReportedOnceAndLeavesTheFormAlone) {
  SettingsForm& form = open_window();
  form.port_entry->setText("9100");
  const qsizetype before = log_lines(*window).size();
  if (GetParam() == Save::in_place) {
    testing::write_text(CONFIG_FILE, "{\"ip\": ");
  } else {
    testing::write_text("config.json.editor-tmp", "{\"ip\": ");
    std::filesystem::rename("config.json.editor-tmp", CONFIG_FILE);
  }
  ASSERT_TRUE(wait_until([&] { return log_lines(*window).size() > before; }, RELOAD_LIMIT_MS));
  const QStringList lines = lines_since(before);
  ASSERT_EQ(lines.size(), 1) << lines.join('|').toStdString();
  EXPECT_TRUE(
      lines[0].startsWith("ERRORE: Errore caricamento configurazione: config.json non "
                          "valido"))
      << lines[0].toStdString();
  EXPECT_EQ(form.port_entry->text(), "9100");
  EXPECT_EQ(form.ip_entry->text(), "127.0.0.1");
  EXPECT_EQ(window->cfg(), record);

  // A file that lacks a key is unusable here too: the form stays as it is.
  Config partial = record;
  partial.erase("prev_key");
  partial["ip"] = "10.0.0.9";
  EXPECT_EQ(change_file(partial),
            QStringList{"ERRORE: Errore caricamento configurazione: manca la chiave \"prev_key\" "
                        "in config.json"});
  EXPECT_EQ(form.ip_entry->text(), "127.0.0.1");
  EXPECT_EQ(window->cfg(), record);

  // Mended: news, although the record is the one the window kept.
  EXPECT_EQ(change_file(record), QStringList{RELOADED_KEEPING_EDITS});
  EXPECT_EQ(form.port_entry->text(), "9100");
}

TEST_P(SettingsReload, ReloadNamesSettingsThatSilenceACue) {
  SettingsForm& form = open_window();
  Config edited = record;
  edited["next_key"] = "RIGHT";
  edited["prev_message"] = "slide/prev";
  EXPECT_EQ(change_file(edited),
            (QStringList{RELOADED,
                         "ERRORE: Tasto NEXT (\"next_key\": \"RIGHT\") non è uno dei tasti right, "
                         "left, page_down, page_up, space: NEXT non scatterà mai.",
                         "ERRORE: Messaggio PREV (\"prev_message\": \"slide/prev\") non inizia "
                         "con \"/\": molti ricevitori (Pure Data, osc.js) scartano il "
                         "messaggio."}));
  EXPECT_EQ(form.next_key_option->currentText(), "RIGHT");  // as the file holds it
  EXPECT_EQ(form.prev_msg_entry->text(), "slide/prev");
}

// A program that writes the file in place leaves it half written for an instant at every save:
// the window waits for the writes to settle before it calls the file broken.
TEST_P(SettingsReload, HalfWrittenFileThatIsFinishedSoonIsNoProblem) {
  SettingsForm& form = open_window();
  Config edited = record;
  edited["next_message"] = "/whole";
  const std::string whole = config_text(edited);
  const qsizetype before = log_lines(*window).size();
  testing::write_text(CONFIG_FILE, whole.substr(0, whole.size() / 2));
  // Past the watch's first look, within the time the window waits for the rest.
  QElapsedTimer half_written;
  half_written.start();
  wait_until([&] { return half_written.elapsed() > SettingsWatch::DELAY_MS + 50; });
  save_as_another_program(edited, GetParam());
  ASSERT_TRUE(wait_until([&] { return form.next_msg_entry->text() == "/whole"; },
                         RELOAD_LIMIT_MS + SettingsForm::SETTLE_MS));
  QApplication::processEvents();
  EXPECT_EQ(lines_since(before), QStringList{RELOADED});
}

// The file gone (deleted, or a folder's rename): once it stays gone, the window makes it from the
// defaults, as a press would, and says so once; the window then shows the defaults.
TEST_P(SettingsReload, MissingFileIsMadeFromTheDefaultsAndSaidOnce) {
  SettingsForm& form = open_window([](Config& c) { c["next_message"] = "/mine"; });
  const qsizetype before = log_lines(*window).size();
  if (GetParam() == Save::in_place)
    std::filesystem::remove(CONFIG_FILE);
  else
    std::filesystem::rename(CONFIG_FILE, "config.json.old");
  ASSERT_TRUE(wait_until([&] { return log_lines(*window).size() > before; },
                         RELOAD_LIMIT_MS + SettingsForm::SETTLE_MS));
  QApplication::processEvents();
  EXPECT_EQ(lines_since(before), QStringList{QString("ERRORE: ") + DEFAULTS_WRITTEN});
  EXPECT_EQ(load_config(), DEFAULT_CONFIG);
  EXPECT_EQ(window->cfg(), DEFAULT_CONFIG);
  EXPECT_EQ(form.next_msg_entry->text(), "/slide/next");
}

// A press while the file is gone (an editor's save, or a file deleted) goes out with the settings
// in effect and makes no file; the window makes it from the defaults only once it stays gone.
TEST_P(SettingsReload, APressWhileTheFileIsGoneKeepsTheSettingsAndMakesNoFile) {
  auto hook = std::make_unique<FakeKeyHook>();
  FakeKeyHook& keys = *hook;
  record = testing::save_settings_for(receiver, [](Config& c) { c["next_message"] = "/mine"; });
  window = std::make_unique<OSCQuarnelApp>(std::move(hook));
  ASSERT_TRUE(wait_until(
      [&] { return log_lines(*window).join('\n').contains("OSC client inizializzato su"); }));
  const qsizetype before = log_lines(*window).size();
  std::filesystem::remove(CONFIG_FILE);
  ASSERT_TRUE(keys.press(Key::right));
  EXPECT_EQ(testing::receive_count(receiver, 2),
            (testing::Messages{{"/mine", "i", {1}}, {"/mine", "i", {0}}}));
  EXPECT_FALSE(std::filesystem::exists(CONFIG_FILE));
  ASSERT_TRUE(
      wait_until([&] { return window->settings_form->next_msg_entry->text() == "/slide/next"; },
                 RELOAD_LIMIT_MS + SettingsForm::SETTLE_MS));
  QApplication::processEvents();
  EXPECT_EQ(lines_since(before).filter("ERRORE"),
            QStringList{QString("ERRORE: ") + DEFAULTS_WRITTEN});
  EXPECT_EQ(load_config(), DEFAULT_CONFIG);
}

INSTANTIATE_TEST_SUITE_P(Saves, SettingsReload, ::testing::Values(Save::in_place, Save::by_rename),
                         [](const auto& info) {
                           return info.param == Save::in_place ? "InPlace" : "ByRename";
                         });

// A settings file that is a link into another folder, saved there by an editor that deletes it
// and writes it again: the watch follows the link's folder too, so it stays armed however long
// the file was gone.
TEST(SettingsReloadThroughALink, TargetDeletedAndWrittenAgainInItsOwnFolderIsFollowed) {
  testing::TempWorkDir dir;
  testing::UDPReceiver receiver;
  std::filesystem::create_directory("elsewhere");
  Config cfg = testing::settings_for(receiver);
  testing::write_text("elsewhere/real.json", config_text(cfg));
  std::filesystem::create_symlink("elsewhere/real.json", CONFIG_FILE);
  auto hook = std::make_unique<FakeKeyHook>();
  FakeKeyHook& keys = *hook;
  OSCQuarnelApp window(std::move(hook));
  keys.wait_until_running();
  SettingsForm& form = *window.settings_form;

  for (int save = 0; save < 3; ++save) {
    std::filesystem::remove("elsewhere/real.json");
    // Gone for longer than the watch's look at the first change.
    QElapsedTimer gone;
    gone.start();
    wait_until([&] { return gone.elapsed() > SettingsWatch::DELAY_MS + 50; });
    cfg["prev_message"] = "/save/" + std::to_string(save);
    testing::write_text("elsewhere/tmp.json", config_text(cfg));
    std::filesystem::rename("elsewhere/tmp.json", "elsewhere/real.json");
    EXPECT_TRUE(wait_until([&] {
      return form.prev_msg_entry->text() == QString::fromStdString(cfg["prev_message"]);
    })) << "save "
        << save << " not seen";
  }
  EXPECT_TRUE(std::filesystem::is_symlink(CONFIG_FILE));
}

// The working folder, as the process stands in it: a folder of its own inside the test's, so
// that it can go away and come back while the test's folder stays.
class WorkingFolderGoes : public ::testing::Test {
 protected:
  WorkingFolderGoes() {
    std::filesystem::create_directory(show);
    std::filesystem::current_path(show);
  }

  // The window on settings for `receiver`, NEXT on "/mine", once it has said where it sends.
  void open_window() {
    auto hook = std::make_unique<FakeKeyHook>();
    keys = hook.get();
    testing::save_settings_for(receiver, [](Config& c) { c["next_message"] = "/mine"; });
    window = std::make_unique<OSCQuarnelApp>(std::move(hook));
    ASSERT_TRUE(wait_until(
        [&] { return log_lines(*window).join('\n').contains("OSC client inizializzato su"); }));
    QApplication::processEvents();
    from = log_lines(*window).size();
  }

  QStringList lines() const {
    QStringList lines;
    for (const QString& line : log_lines(*window).mid(from)) lines.append(without_time(line));
    return lines;
  }

  // A press of NEXT, and the pulse it sends to `to`.
  std::vector<OSCMessage> press_next(testing::UDPReceiver& to) {
    const qsizetype before = log_lines(*window).size();
    EXPECT_TRUE(keys->press(Key::right));
    const std::vector<OSCMessage> pulse = testing::receive_count(to, 2);
    // Its line comes through the event loop.
    wait_until([&] { return log_lines(*window).size() > before; });
    return pulse;
  }

  static QString shown(const std::filesystem::path& path) {
    return QString::fromStdString(path.string());
  }

  testing::TempWorkDir dir;
  std::filesystem::path show = dir.path() / "show";
  testing::UDPReceiver receiver;
  FakeKeyHook* keys = nullptr;
  std::unique_ptr<OSCQuarnelApp> window;
  qsizetype from = 0;
};

// The folder removed with its file (or a share gone) and made again with a file aiming at
// another receiver: one red line naming the folder, the presses meanwhile on the last good
// settings, no defaults made in the folder while it is back without its file, and the file used
// again once it is there, without a restart.
TEST_F(WorkingFolderGoes, RemovedAndMadeAgainWithItsFileIsFollowedWithoutARestart) {
  open_window();
  const QString gone_line = "ERRORE: La cartella di lavoro " + shown(show) +
                            " non c'è più (rimossa, o una condivisione scollegata): i tasti "
                            "continuano con le ultime impostazioni valide finché " +
                            shown(show / CONFIG_FILE) + " non torna.";
  std::filesystem::remove_all(show);
  ASSERT_TRUE(wait_until([&] { return !lines().isEmpty(); }, RELOAD_LIMIT_MS))
      << "no line within " << RELOAD_LIMIT_MS << " ms";
  EXPECT_EQ(lines(), QStringList{gone_line});

  const std::vector<OSCMessage> mine{{"/mine", "i", {1}}, {"/mine", "i", {0}}};
  EXPECT_EQ(press_next(receiver), mine);
  EXPECT_EQ(window->status_label->text(), "Stato: ERRORE");

  // Back without its file, as an empty mount point stands while its share is away: the window
  // keeps looking for the file, and makes none there.
  std::filesystem::create_directory(show);
  QElapsedTimer empty;
  empty.start();
  wait_until(
      [&] { return empty.elapsed() > 2 * WorkingFolder::LOOK_AGAIN_MS + SettingsForm::SETTLE_MS; },
      10000);
  EXPECT_FALSE(std::filesystem::exists(show / CONFIG_FILE));
  EXPECT_EQ(press_next(receiver), mine);

  testing::UDPReceiver other;
  Config elsewhere = testing::settings_for(other, [](Config& c) { c["next_message"] = "/other"; });
  testing::write_text(show / "config.json.tmp", config_text(elsewhere));
  std::filesystem::rename(show / "config.json.tmp", show / CONFIG_FILE);
  QElapsedTimer back;
  back.start();
  ASSERT_TRUE(wait_until([&] { return window->cfg() == elsewhere; },
                         WorkingFolder::LOOK_AGAIN_MS + RELOAD_LIMIT_MS))
      << "the file that came back was not taken in";
  std::printf("file back at the folder's path to its settings in effect: %lld ms\n",
              static_cast<long long>(back.elapsed()));
  EXPECT_EQ(press_next(other),
            (std::vector<OSCMessage>{{"/other", "i", {1}}, {"/other", "i", {0}}}));
  EXPECT_TRUE(testing::receive_arrived(receiver).empty());
  EXPECT_EQ(lines(), (QStringList{gone_line, "Invio NEXT", "Invio NEXT",
                                  "La cartella di lavoro " + shown(show) +
                                      " è tornata: le impostazioni vengono di nuovo da " +
                                      shown(show / CONFIG_FILE) + ".",
                                  RELOADED, "Invio NEXT"}));
  EXPECT_EQ(window->status_label->text(), "Stato: OK");
  EXPECT_TRUE(std::filesystem::equivalent(std::filesystem::current_path(), show));

  // Watched again: a later hand edit is taken in as before, and a second removal is said again.
  elsewhere["prev_message"] = "/later";
  testing::write_text(show / CONFIG_FILE, config_text(elsewhere));
  EXPECT_TRUE(wait_until([&] { return window->cfg() == elsewhere; }, RELOAD_LIMIT_MS));
  std::filesystem::remove_all(show);
  EXPECT_TRUE(wait_until([&] { return lines().count(gone_line) == 2; }, RELOAD_LIMIT_MS));
}

// The watch takes its paths while the folder may go at any moment, between two looks at it too:
// gone, it has none, and no exception leaves it, which would end the program from the event loop.
TEST_F(WorkingFolderGoes, AFolderThatIsGoneHasNoPathsToWatch) {
  EXPECT_EQ(settings_paths_to_watch(), QStringList{shown(std::filesystem::canonical(show))});
  std::filesystem::remove_all(show);
  QStringList paths{"(thrown)"};
  EXPECT_NO_THROW(paths = settings_paths_to_watch());
  EXPECT_EQ(paths, QStringList{});
}

// A folder renamed away takes the process with it: one line says where the file is now, and
// the file there is followed.
TEST_F(WorkingFolderGoes, RenamedAwayIsFollowedAndSaidOnce) {
  open_window();
  const std::filesystem::path moved = dir.path() / "moved";
  std::filesystem::rename(show, moved);
  ASSERT_TRUE(wait_until([&] { return !lines().isEmpty(); }, RELOAD_LIMIT_MS))
      << "no line within " << RELOAD_LIMIT_MS << " ms";
  EXPECT_EQ(lines(),
            QStringList{"La cartella di lavoro " + shown(show) + " è stata spostata in " +
                        shown(moved) + ": config.json ora è " + shown(moved / CONFIG_FILE) + "."});

  Config edited = load_config();
  edited["next_message"] = "/moved";
  save_as_another_program(edited, Save::by_rename);
  ASSERT_TRUE(wait_until([&] { return window->cfg() == edited; }, RELOAD_LIMIT_MS));
  EXPECT_EQ(press_next(receiver),
            (std::vector<OSCMessage>{{"/moved", "i", {1}}, {"/moved", "i", {0}}}));
  EXPECT_EQ(lines().filter("spostata").size(), 1);
  EXPECT_EQ(lines().filter("ERRORE").size(), 0) << lines().join('\n').toStdString();
  EXPECT_EQ(window->status_label->text(), "Stato: OK");
}

}  // namespace
}  // namespace quarnel
