// The built program's window and its settings file, as a user meets them on a real X server:
// hand edits racing "Applica", a file removed under a running program, a burst of in-place
// writes, and the window on a small and on a scaled screen. The log and the form are read as a
// screen reader reads them. Run on a private Xvfb with a session bus of its own
// (dbus-run-session); the screen's size and Qt's scale come from the test's command.
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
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

  // The window's log, one entry a line, time stamps left out.
  QStringList log_lines() const {
    QStringList lines;
    const std::optional<QString> log = accessible->text_of("Log");
    if (!log) return lines;
    for (const QString& line : log->split('\n', Qt::SkipEmptyParts)) lines.append(line.mid(11));
    return lines;
  }

  bool log_has_line_starting(const QString& start) const {
    for (const QString& line : log_lines())
      if (line.startsWith(start)) return true;
    return false;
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

// A press that finds config.json gone makes it from the defaults, and the log says so once.
TEST_F(SettingsWindow, PressAfterTheFileIsRemovedSaysSo) {
  start([](Config& c) { c["next_message"] = "/mine"; });
  testing::FocusedWindow focused;
  ASSERT_TRUE(program->wait_until_listening()) << "the program's hook never listened";
  const qsizetype before = log_lines().size();
  std::filesystem::remove(CONFIG_FILE);
  testing::press_key(program->display(), XK_Right);
  const QString line = QString("ERRORE: ") + DEFAULTS_WRITTEN;
  EXPECT_TRUE(eventually([&] { return red_lines_since(before).contains(line); }))
      << log_lines().join('\n').toStdString();
  // The window has taken the defaults in, without a second line.
  EXPECT_TRUE(eventually([&] { return field("Messaggio NEXT") == "/slide/next"; }));
  EXPECT_EQ(red_lines_since(before), QStringList{line});
  EXPECT_EQ(read_text(CONFIG_FILE), config_text(DEFAULT_CONFIG));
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
