// The built program's window and its settings file, as a user meets them on a real X server:
// hand edits racing "Applica", a file removed under a running program, a burst of in-place
// writes, and the window on a small and on a scaled screen. The log and the form are read as a
// screen reader reads them. Run on a private Xvfb with a session bus of its own
// (dbus-run-session); the screen's size and Qt's scale come from the test's command.
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "core/settings/config.h"
#include "tests/e2e/running_program.h"
#include "tests/support/accessible_text.h"
#include "tests/support/focused_window.h"
#include "tests/support/listening.h"
#include "tests/support/osc_receiver.h"
#include "tests/support/settings_for.h"
#include "tests/support/temp_dir.h"

// After GoogleTest, whose names the X headers' macros (None, Bool) would break.
#include <X11/Xutil.h>

namespace quarnel {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::read_text;

void xdotool(const std::string& arguments) {
  ASSERT_EQ(std::system(("xdotool " + arguments).c_str()), 0) << arguments;
}

class SettingsWindow : public ::testing::Test {
 protected:
  // The program on settings aimed at the test's receiver, once its window shows the probe.
  void start(const testing::SettingsEdit& edit = {}) {
    testing::save_settings_for(receiver, edit);
    program.emplace(dir.path(), "console.txt",
                    std::vector<std::string>{"env", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1"});
    window = program->wait_for_window();
    ASSERT_NE(window, 0u);
    accessible.emplace(program->pid());
    ASSERT_TRUE(eventually([&] { return log_has_line_starting("OSC client inizializzato"); }))
        << "the log never showed the probe line";
  }

  QStringList log_lines() const { return accessible->log_lines(); }
  bool log_has_line_starting(const QString& start) const {
    return !accessible->log_lines_starting(start).isEmpty();
  }

  QStringList red_lines_since(qsizetype from) const {
    QStringList red;
    for (const QString& line : log_lines().mid(from))
      if (line.startsWith("ERRORE: ")) red.append(line);
    return red;
  }

  std::string field(const char* label) const {
    return accessible->text_of(label).value_or("(none)").toStdString();
  }

  void close_and_expect_clean_exit() { testing::close_and_expect_clean_exit(*program); }

  testing::TempWorkDir dir;
  testing::UDPReceiver receiver;
  std::optional<testing::RunningProgram> program;
  std::optional<testing::AccessibleProgram> accessible;
  Window window = 0;
};

// "Applica" on an untouched form 0-200 ms after `sed -i` changed the file: before the window
// has read the edit, Apply finds the file changed and reloads instead of writing; after, it
// writes the edit it shows. Either way the edit stays, every time.
TEST_F(SettingsWindow, ApplyRightAfterAHandEditKeepsTheEdit) {
  start();
  XSetInputFocus(program->display(), window, RevertToParent, CurrentTime);
  XSync(program->display(), False);
  constexpr int ROUNDS = 20;
  int reloaded_instead = 0;
  for (int round = 0; round < ROUNDS; ++round) {
    const std::string edit = "/edit/" + std::to_string(round);
    const auto wait = std::chrono::milliseconds(round * 200 / (ROUNDS - 1));
    const qsizetype before = log_lines().size();
    ASSERT_EQ(std::system(("sed -i 's|\"prev_message\": \"[^\"]*\"|\"prev_message\": \"" + edit +
                           "\"|' config.json")
                              .c_str()),
              0);
    std::this_thread::sleep_for(wait);  // the race itself is under test
    xdotool("key Return");              // the first field has the focus: Return applies
    QString outcome;
    ASSERT_TRUE(eventually([&] {
      for (const QString& line : log_lines().mid(before))
        if (line == "Configurazione salvata." || line.startsWith("ERRORE: Configurazione non"))
          outcome = line;
      return !outcome.isEmpty();
    })) << "round "
        << round << ": Apply said nothing";
    reloaded_instead += outcome.startsWith("ERRORE");
    EXPECT_EQ(load_config()["prev_message"], edit)
        << "round " << round << ", " << wait.count() << " ms: " << outcome.toStdString();
    // The form shows the edit before the next round edits the file again.
    EXPECT_TRUE(eventually([&] { return field("Messaggio PREV") == edit; })) << "round " << round;
  }
  std::printf("Apply 0-200 ms after sed -i: %d of %d found the file changed and reloaded\n",
              reloaded_instead, ROUNDS);
  close_and_expect_clean_exit();
}

// The file gone, a press still goes out with the settings in effect; the window makes the file
// again from the defaults once it has stayed missing, and says so once.
TEST_F(SettingsWindow, RemovedFileCostsNoCueAndTheWindowMakesItAgainSayingSoOnce) {
  start([](Config& c) { c["next_message"] = "/mine"; });
  testing::FocusedWindow focused;
  ASSERT_TRUE(program->wait_until_listening()) << "the program's hook never listened";
  const qsizetype before = log_lines().size();
  std::filesystem::remove(CONFIG_FILE);
  testing::press_key(program->display(), XK_Right);
  EXPECT_EQ(testing::receive_count(receiver, 2),
            (testing::Messages{{"/mine", "i", {1}}, {"/mine", "i", {0}}}));
  const QString line = QString("ERRORE: ") + DEFAULTS_WRITTEN;
  EXPECT_TRUE(eventually([&] { return red_lines_since(before).contains(line); }))
      << log_lines().join('\n').toStdString();
  EXPECT_TRUE(eventually([&] { return field("Messaggio NEXT") == "/slide/next"; }));
  EXPECT_EQ(red_lines_since(before), QStringList{line});
  EXPECT_EQ(read_text(CONFIG_FILE), config_text(DEFAULT_CONFIG));
  close_and_expect_clean_exit();
}

// The working folder removed with its file (as a share goes away) and made again with a file
// aiming at another receiver: one red line when it goes, the presses meanwhile on the last good
// settings, and once the file is back a press goes to the new receiver, without a restart.
TEST_F(SettingsWindow, FolderRemovedAndMadeAgainIsFollowedWithoutARestart) {
  const std::filesystem::path show = dir.path() / "show";
  std::filesystem::create_directory(show);
  testing::write_text(
      show / CONFIG_FILE,
      config_text(testing::settings_for(receiver, [](Config& c) { c["next_message"] = "/mine"; })));
  const std::string folder = std::filesystem::canonical(show).string();
  // The console's file outside the folder, which goes.
  program.emplace(show, (dir.path() / "console.txt").string(),
                  std::vector<std::string>{"env", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1"});
  window = program->wait_for_window();
  ASSERT_NE(window, 0u);
  accessible.emplace(program->pid());
  ASSERT_TRUE(eventually([&] { return log_has_line_starting("OSC client inizializzato"); }));
  testing::FocusedWindow focused;
  ASSERT_TRUE(program->wait_until_listening()) << "the program's hook never listened";
  const qsizetype before = log_lines().size();

  std::filesystem::remove_all(show);
  const QString gone = QString::fromStdString(
      "ERRORE: La cartella di lavoro " + folder +
      " non c'è più (rimossa, o una condivisione scollegata): i tasti continuano con le ultime "
      "impostazioni valide finché " +
      folder + "/config.json non torna.");
  EXPECT_TRUE(eventually([&] { return red_lines_since(before) == QStringList{gone}; }))
      << log_lines().join('\n').toStdString();
  testing::press_key(program->display(), XK_Right);
  EXPECT_EQ(testing::receive_count(receiver, 2),
            (testing::Messages{{"/mine", "i", {1}}, {"/mine", "i", {0}}}));

  testing::UDPReceiver other;
  std::filesystem::create_directory(show);
  testing::write_text(
      show / "config.json.tmp",
      config_text(testing::settings_for(other, [](Config& c) { c["next_message"] = "/other"; })));
  std::filesystem::rename(show / "config.json.tmp", show / CONFIG_FILE);
  EXPECT_TRUE(eventually([&] { return log_has_line_starting("Impostazioni ricaricate"); }))
      << log_lines().join('\n').toStdString();
  EXPECT_TRUE(log_has_line_starting(
      QString::fromStdString("La cartella di lavoro " + folder + " è tornata")));
  testing::press_key(program->display(), XK_Right);
  EXPECT_EQ(testing::receive_count(other, 2),
            (testing::Messages{{"/other", "i", {1}}, {"/other", "i", {0}}}));
  EXPECT_TRUE(testing::receive_arrived(receiver).empty());
  EXPECT_EQ(red_lines_since(before), QStringList{gone}) << log_lines().join('\n').toStdString();
  close_and_expect_clean_exit();
}

// An editor that saves slowly: the old file renamed away, a new one created, and its text
// written 3 ms later. A press can meet no file or an empty one at every save; each still fires
// its cue with the settings of the last whole save, and the log says nothing of the saves.
TEST_F(SettingsWindow, SlowEditorSavesDuringPressesCostNoCueAndSayNothing) {
  start();
  testing::FocusedWindow focused;
  ASSERT_TRUE(program->wait_until_listening()) << "the program's hook never listened";
  const qsizetype before = log_lines().size();
  constexpr int PRESSES = 150;
  Config cfg = load_config();
  std::atomic<bool> pressing = true;
  std::thread editor([&] {
    for (int save = 0; pressing; ++save) {
      cfg["notes"] = "save " + std::to_string(save);
      std::filesystem::rename(CONFIG_FILE, "config.json~");
      std::ofstream file(CONFIG_FILE, std::ios::binary);
      std::this_thread::sleep_for(3ms);
      file << config_text(cfg);
      file.close();
      std::filesystem::remove("config.json~");
      std::this_thread::sleep_for(17ms);  // about one save for each press
    }
  });
  Display* keys = testing::open_test_display();  // Xlib connections are not shared
  testing::Messages arrived;
  for (int press = 0; press < PRESSES; ++press) {
    testing::press_key(keys, XK_Right);
    std::this_thread::sleep_for(20ms);  // a hand or a held key, no faster
    // Read as they come: the socket's buffer holds fewer datagrams than the presses make.
    for (testing::OSCMessage& message : testing::receive_arrived(receiver))
      arrived.push_back(message);
  }
  XCloseDisplay(keys);
  for (testing::OSCMessage& message :
       testing::receive_count(receiver, 2 * PRESSES - arrived.size()))
    arrived.push_back(message);
  pressing = false;
  editor.join();
  EXPECT_EQ(std::count(arrived.begin(), arrived.end(), testing::NEXT_1), PRESSES);
  EXPECT_EQ(std::count(arrived.begin(), arrived.end(), testing::NEXT_0), PRESSES);
  EXPECT_EQ(red_lines_since(before), QStringList{}) << log_lines().join('\n').toStdString();
  close_and_expect_clean_exit();
}

// A save completed 50 ms before a press counts for that press, by rename as editors save and in
// place as the shell's ">" writes.
TEST_F(SettingsWindow, APressFiftyMillisecondsAfterASaveUsesIt) {
  start();
  testing::FocusedWindow focused;
  ASSERT_TRUE(program->wait_until_listening()) << "the program's hook never listened";
  Config cfg = load_config();
  for (int save = 0; save < 6; ++save) {
    const std::string address = "/saved/" + std::to_string(save);
    cfg["next_message"] = address;
    if (save % 2) {
      testing::write_text(CONFIG_FILE, config_text(cfg));
    } else {
      testing::write_text("config.json.new", config_text(cfg));
      std::filesystem::rename("config.json.new", CONFIG_FILE);
    }
    std::this_thread::sleep_for(50ms);  // the time is what is checked here
    testing::press_key(program->display(), XK_Right);
    EXPECT_EQ(testing::receive_count(receiver, 2),
              (testing::Messages{{address, "i", {1}}, {address, "i", {0}}}))
        << "save " << save;
  }
  close_and_expect_clean_exit();
}

// The system reads "127.000.000.010" in octal, as 127.0.0.8: the window names it in red and the
// status says so, and a press sends nothing there, nor anywhere.
TEST_F(SettingsWindow, ZeroPaddedAddressIsNamedAndNeverReachesItsOctalReading) {
  testing::UDPReceiver octal(0, "127.0.0.8");
  const int port = octal.port();
  testing::save_settings_for(receiver, [&](Config& c) {
    c["ip"] = "127.000.000.010";
    c["port"] = port;
  });
  program.emplace(dir.path(), "console.txt",
                  std::vector<std::string>{"env", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1"});
  window = program->wait_for_window();
  ASSERT_NE(window, 0u);
  accessible.emplace(program->pid());
  testing::FocusedWindow focused;
  ASSERT_TRUE(program->wait_until_listening()) << "the program's hook never listened";
  // At start the probe says it, as it says every start's destination.
  EXPECT_TRUE(eventually([&] {
    return log_has_line_starting(
        "ERRORE: Errore inizializzazione OSC: l'host sembra un indirizzo IPv4 ma non lo è");
  })) << log_lines().join('\n').toStdString();
  EXPECT_TRUE(eventually([&] { return accessible->names().contains("Stato: ERRORE"); }));
  testing::press_key(program->display(), XK_Right);
  testing::press_key(program->display(), XK_Left);
  // The press is said once, in red, after which nothing more comes of it.
  EXPECT_TRUE(
      eventually([&] { return log_has_line_starting("ERRORE: Errore invio NEXT: l'host"); }));
  EXPECT_FALSE(octal.receive(300ms));
  EXPECT_FALSE(receiver.receive(0ms));
  close_and_expect_clean_exit();
}

// A name no name server knows is said in red at start, before any press needs it.
TEST_F(SettingsWindow, NameThatNeverResolvesIsSaidAtStart) {
  testing::save_settings_for(receiver, [](Config& c) { c["ip"] = "qlab-main.invalid"; });
  program.emplace(dir.path(), "console.txt",
                  std::vector<std::string>{"env", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1"});
  window = program->wait_for_window();
  ASSERT_NE(window, 0u);
  accessible.emplace(program->pid());
  EXPECT_TRUE(eventually(
      [&] {
        return log_has_line_starting("ERRORE: Risoluzione di qlab-main.invalid non riuscita");
      },
      20s))
      << log_lines().join('\n').toStdString();
  EXPECT_TRUE(accessible->names().contains("Stato: ERRORE"));
  close_and_expect_clean_exit();
}

// A refused Apply changes nothing: the Test still goes where the presses go, not to the address
// typed into the form.
TEST_F(SettingsWindow, TestAfterARefusedApplyGoesWhereThePressesGo) {
  testing::UDPReceiver typed(0, "127.0.0.2");
  start();
  XSetInputFocus(program->display(), window, RevertToParent, CurrentTime);
  XSync(program->display(), False);
  // The first field has the focus: the address, then the port.
  xdotool("key ctrl+a");
  xdotool("type 127.0.0.2");
  xdotool("key Tab ctrl+a");
  xdotool("type 90000");
  xdotool("key Return");
  EXPECT_TRUE(eventually([&] { return log_has_line_starting("ERRORE: Porta non valida."); }));
  const auto test_button = accessible->extents_of("Test OSC (invia)", "push button");
  ASSERT_TRUE(test_button);
  xdotool("mousemove " + std::to_string(test_button->center().x()) + " " +
          std::to_string(test_button->center().y()) + " click 1");
  EXPECT_EQ(testing::receive_count(receiver, 2),
            (testing::Messages{{"/slide/next", "i", {1}}, {"/slide/prev", "i", {1}}}));
  EXPECT_TRUE(eventually([&] { return log_has_line_starting("Messaggi di test inviati."); }));
  EXPECT_FALSE(typed.receive(0ms));
  close_and_expect_clean_exit();
}

// 1,500 saves with the shell's ">", each truncating the file and writing it again: the window
// reads many of them half written, and says nothing until a file stays broken.
TEST_F(SettingsWindow, BurstOfInPlaceWritesGivesAtMostOneRedLineAndTheFormEndsAsTheFile) {
  start();
  const qsizetype before = log_lines().size();
  Config cfg = load_config();
  cfg["prev_message"] = "/burst/@";
  const std::string text = config_text(cfg);
  const std::size_t at = text.find('@');
  testing::write_text("burst.sh", "for i in $(seq 1500); do printf '%s' '" + text.substr(0, at) +
                                      "'\"$i\"'" + text.substr(at + 1) + "' > config.json; done\n");
  ASSERT_EQ(std::system("bash burst.sh"), 0);
  ASSERT_EQ(load_config()["prev_message"], "/burst/1500");

  EXPECT_TRUE(eventually([&] { return field("Messaggio PREV") == "/burst/1500"; }))
      << field("Messaggio PREV");
  const QStringList red = red_lines_since(before);
  std::printf("1,500 in-place writes: %lld red lines\n", static_cast<long long>(red.size()));
  EXPECT_LE(red.size(), 1) << red.join('\n').toStdString();
  const Config file = load_config();
  EXPECT_EQ(field("IP destinazione"), file["ip"]);
  EXPECT_EQ(field("Porta OSC"), std::to_string(file["port"].get<int>()));
  EXPECT_EQ(field("Messaggio NEXT"), file["next_message"]);
  close_and_expect_clean_exit();
}

// The window's place and size on this screen, once they have not changed for a second: it
// snaps to its content some 150 ms after it first shows.
QRect settled_window_geometry(Display* display, Window window) {
  QRect last;
  auto unchanged_since = std::chrono::steady_clock::now();
  const auto give_up = unchanged_since + 10s;
  while (std::chrono::steady_clock::now() < give_up) {
    XWindowAttributes attributes;
    Window child = 0;
    int x = 0, y = 0;
    XGetWindowAttributes(display, window, &attributes);
    XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child);
    const QRect now(x, y, attributes.width, attributes.height);
    if (now != last) {
      last = now;
      unchanged_since = std::chrono::steady_clock::now();
    } else if (std::chrono::steady_clock::now() - unchanged_since > 1s) {
      break;
    }
    std::this_thread::sleep_for(50ms);
  }
  return last;
}

// The widest run, along one row of `area` on the screen, of the log's background colour: the
// width of the log's text as the user sees it.
int widest_run_of_log_background(Display* display, const QRect& area, int row) {
  constexpr unsigned long LOG_BACKGROUND = 0x1D1E1E;
  XImage* image = XGetImage(display, DefaultRootWindow(display), area.x(), row, area.width(), 1,
                            AllPlanes, ZPixmap);
  if (!image) return 0;
  int widest = 0, run = 0;
  for (int x = 0; x < area.width(); ++x) {
    run = (XGetPixel(image, x, 0) & 0xFFFFFF) == LOG_BACKGROUND ? run + 1 : 0;
    widest = std::max(widest, run);
  }
  XDestroyImage(image);
  return widest;
}

// On a 1280x800 screen the log shows 260 pixels of text across; on 1280x720 at 150 %, the whole
// window, its buttons and its status line are on the screen (the form scrolls).
TEST_F(SettingsWindow, FitsTheScreenAndTheLogHasItsWidth) {
  start();
  Display* display = program->display();
  const QRect screen(0, 0, DisplayWidth(display, DefaultScreen(display)),
                     DisplayHeight(display, DefaultScreen(display)));
  const double scale =
      std::getenv("QT_SCALE_FACTOR") ? std::atof(std::getenv("QT_SCALE_FACTOR")) : 1.0;
  const QRect placed = settled_window_geometry(display, window);
  std::printf("screen %dx%d at scale %.1f: window %dx%d at %d,%d\n", screen.width(),
              screen.height(), scale, placed.width(), placed.height(), placed.x(), placed.y());
  EXPECT_TRUE(screen.contains(placed));
  for (const auto& [name, role] :
       {std::pair{"Applica", "push button"}, std::pair{"Test OSC (invia)", "push button"},
        std::pair{"Stato: OK", "label"}, std::pair{"Log", "text"}}) {
    const std::optional<QRect> extents = accessible->extents_of(name, role);
    ASSERT_TRUE(extents) << name;
    EXPECT_TRUE(screen.contains(*extents) && placed.contains(*extents)) << name;
  }
  if (screen.width() >= 1280 && screen.height() >= 800 && scale == 1.0) {
    const QRect log = *accessible->extents_of("Log", "text");
    const int text_width = widest_run_of_log_background(display, log, log.bottom() - 8);
    std::printf("log %dx%d, its text %d pixels across\n", log.width(), log.height(), text_width);
    EXPECT_GE(text_width, 260);
  }
  close_and_expect_clean_exit();
}

}  // namespace
}  // namespace quarnel
