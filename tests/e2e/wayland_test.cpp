// The built program in a real headless sway session with XWayland, as a Wayland user meets it
// when the keyboards under /dev/input cannot be read: keys typed through the virtual-keyboard
// protocol (wtype) while a native Wayland client (foot), an X client (xev) or the program's own
// window has the focus, with Qt's Wayland plugin and with its X11 plugin; datagrams to a receiver
// on loopback, the log read as a screen reader reads it, the window closed through the
// compositor. Run by tests/run_with_sway.sh.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/quiet_console.h"
#include "tests/support/accessible_text.h"
#include "tests/support/child_process.h"
#include "tests/support/listening.h"
#include "tests/support/osc_receiver.h"
#include "tests/support/settings_for.h"
#include "tests/support/sway.h"
#include "tests/support/temp_dir.h"
#include "tests/support/x_process.h"

// After GoogleTest, whose names the X headers' macros (None, Bool) would break.
#include <X11/Xlib.h>

namespace quarnel {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::Messages;
using testing::NEXT_0;
using testing::NEXT_1;

using testing::CLOSE_LIMIT;

enum class Focus { native_client, x_client, own_window };

// What a press of Right (the NEXT key by default) sends, by the window that has the focus and
// the Qt plugin the program's window uses. Only XWayland windows let the keys through to the
// X11 hook: xev always, the program's own window only when Qt draws it through X11.
struct Row {
  const char* plugin;
  Focus focus;
  Messages sent;
};
const Row TABLE[] = {
    {"wayland", Focus::native_client, {}},           // native: XWayland never sees its keys
    {"wayland", Focus::x_client, {NEXT_1, NEXT_0}},  // XWayland hands them to xev and the hook
    {"wayland", Focus::own_window, {}},              // native, like foot
    {"xcb", Focus::native_client, {}},               // the program's plugin changes nothing here
    {"xcb", Focus::x_client, {NEXT_1, NEXT_0}},      // nor here
    {"xcb", Focus::own_window, {}},  // an XWayland window now: heard, but the key is the form's
};

// What the log says, once, when a press goes to the program's own window.
const std::string OWN_WINDOW_NOTE =
    "La finestra di OSC Quarnel ha il focus: i tasti vanno a lei, non alla presentazione, e "
    "nessun impulso viene inviato.";

const char* name_of(Focus focus) {
  switch (focus) {
    case Focus::native_client:
      return "foot";
    case Focus::x_client:
      return "xev";
    case Focus::own_window:
      break;
  }
  return "the program's window";
}

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t found = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++found;
  return found;
}

using Lines = std::vector<std::string>;

// Waits until `done` holds for the log; returns the log as it is then.
Lines wait_for_log(const testing::AccessibleProgram& program,
                   const std::function<bool(const Lines&)>& done) {
  Lines lines = program.log_texts();
  for (int attempt = 0; attempt < 100 && !done(lines); ++attempt) {
    std::this_thread::sleep_for(50ms);
    lines = program.log_texts();
  }
  return lines;
}

long lines_starting(const Lines& lines, const std::string& start) {
  return std::count_if(lines.begin(), lines.end(),
                       [&](const std::string& line) { return line.starts_with(start); });
}

// The first line that starts with `start`; empty when there is none.
std::string line_starting(const Lines& lines, const std::string& start) {
  const auto line = std::find_if(lines.begin(), lines.end(),
                                 [&](const std::string& text) { return text.starts_with(start); });
  return line == lines.end() ? std::string() : *line;
}

// The start-up lines are in once the hook has said why it hears so little.
Lines wait_for_start(const testing::AccessibleProgram& program) {
  return wait_for_log(program, [](const Lines& lines) {
    return !line_starting(lines, "ERRORE: Sessione Wayland").empty();
  });
}

// Every line but the ones for sent messages.
Lines without_sends(Lines lines) {
  std::erase(lines, "Invio NEXT");
  return lines;
}

// The session's two other clients, shared by every case: a native Wayland terminal that writes
// the bytes its keys make to a file, and xev, which prints every key event it receives.
class SwaySession : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new testing::TempWorkDir;
    const auto here = folder_->path();
    foot_ = new testing::ChildProcess({"foot", "--", "sh", "-c", "stty raw -echo; cat > foot-keys"},
                                      here, here / "foot.txt");
    xev_ = new testing::ChildProcess({"stdbuf", "-oL", "xev", "-event", "keyboard"}, here,
                                     here / "xev.txt");
  }
  static void TearDownTestSuite() {
    delete xev_;
    delete foot_;
    delete folder_;
  }

  static long window_of(const testing::ChildProcess& client) {
    const long window = testing::wait_for_sway_window(client.pid());
    if (!window) throw std::runtime_error("a client of the session never showed its window");
    return window;
  }

  // What the focused client itself received so far: presses of Right.
  static std::size_t presses_seen_by(Focus focus) {
    const auto here = folder_->path();
    if (focus == Focus::native_client)
      return count(testing::read_text(here / "foot-keys"), "\x1b[C");
    return count(testing::read_text(here / "xev.txt"), "KeyPress event");
  }

  // The program with the Qt plugin `plugin`, in a folder of its own whose settings aim at the
  // receiver; `environment` changes its environment further.
  void start_program(const std::string& plugin, std::vector<std::string> environment = {}) {
    testing::save_settings_for(receiver);
    environment.push_back("QT_QPA_PLATFORM=" + plugin);
    environment.push_back("QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1");
    const char* binary = std::getenv("OSC_QUARNEL_PROGRAM");
    ASSERT_TRUE(binary) << "run through tests/run_with_sway.sh";
    program.emplace(std::vector<std::string>{binary}, dir.path(), dir.path() / "console.txt",
                    environment);
    own_window = testing::wait_for_sway_window(program->pid());
    ASSERT_NE(own_window, 0) << "the program's window never showed";
    accessible.emplace(program->pid());
  }

  // Closes the window through the compositor, as its close button does.
  void close_and_expect_clean_exit() {
    testing::close_sway_window(own_window);
    EXPECT_EQ(program->wait_exit(CLOSE_LIMIT), 0);
    testing::expect_quiet_console(testing::read_text(dir.path() / "console.txt"));
  }

  static inline testing::TempWorkDir* folder_ = nullptr;
  static inline testing::ChildProcess* foot_ = nullptr;
  static inline testing::ChildProcess* xev_ = nullptr;

  testing::TempWorkDir dir;
  testing::UDPReceiver receiver;
  std::optional<testing::ChildProcess> program;
  std::optional<testing::AccessibleProgram> accessible;
  long own_window = 0;
};

class FocusAndPlugin : public SwaySession, public ::testing::WithParamInterface<const char*> {};

TEST_P(FocusAndPlugin, OnlyXWaylandWindowsLetTheKeysThroughAndTheLogSaysWhichCount) {
  const std::string plugin = GetParam();
  const long native_client = window_of(*foot_);
  const long x_client = window_of(*xev_);
  start_program(plugin);

  const Lines started = wait_for_start(*accessible);
  const std::string notice = line_starting(started, "ERRORE: Sessione Wayland: ");
  if (notice.empty())
    GTEST_SKIP() << "no X11 fallback here (the program reads keyboards under /dev/input?): "
                 << ::testing::PrintToString(started);
  EXPECT_EQ(lines_starting(started, "Configurazione caricata."), 1);
  EXPECT_EQ(lines_starting(started, "OSC client inizializzato su 127.0.0.1:" +
                                        std::to_string(receiver.port())),
            1);
  // One red line, and it names the program's own window among those that do not count.
  EXPECT_EQ(lines_starting(started, "ERRORE: "), 1) << ::testing::PrintToString(started);
  EXPECT_NE(notice.find("compresa questa"), std::string::npos) << notice;

  // The program's X11 hook listens on XWayland.
  Display* xwayland = testing::open_test_display();
  const bool listening = testing::wait_until_keys_are_heard(xwayland);
  XCloseDisplay(xwayland);
  ASSERT_TRUE(listening) << "the program's hook never listened";

  std::size_t heard = 0;
  for (const Row& row : TABLE) {
    if (row.plugin != plugin) continue;
    SCOPED_TRACE(std::string("focus on ") + name_of(row.focus));
    const long window = row.focus == Focus::native_client ? native_client
                        : row.focus == Focus::x_client    ? x_client
                                                          : own_window;
    testing::focus_sway_window(window);
    const std::size_t seen_before = row.focus == Focus::own_window ? 0 : presses_seen_by(row.focus);
    testing::type_key("Right");
    // The key still reached the focused client, so a press that sent nothing was a real press.
    if (row.focus != Focus::own_window) {
      EXPECT_TRUE(eventually([&] { return presses_seen_by(row.focus) == seen_before + 1; }));
    }
    // A press the hook does not hear leaves the program idle: the next row's pulse, or the last
    // one below, comes first.
    EXPECT_EQ(testing::receive_count(receiver, row.sent.size()), row.sent);
    if (!row.sent.empty()) ++heard;
  }
  // Presses are handled in order: once a last one into xev has fired, every press above has
  // been handled too.
  testing::focus_sway_window(x_client);
  testing::type_key("Right");
  EXPECT_EQ(testing::receive_count(receiver, 2),
            (testing::Messages{testing::NEXT_1, testing::NEXT_0}));
  ++heard;

  // The own window is heard only through XWayland: then one white line says why nothing fired.
  Lines expected = started;
  if (plugin == "xcb") expected.push_back(OWN_WINDOW_NOTE);
  const Lines ended = wait_for_log(*accessible, [&](const Lines& lines) {
    return lines_starting(lines, "Invio NEXT") >= static_cast<long>(heard) &&
           without_sends(lines).size() >= expected.size();
  });
  EXPECT_EQ(lines_starting(ended, "Invio NEXT"), static_cast<long>(heard));
  // Nothing else for the presses, heard or not.
  EXPECT_EQ(without_sends(ended), expected) << ::testing::PrintToString(ended);
  EXPECT_TRUE(accessible->names().contains("Stato: OK"));
  close_and_expect_clean_exit();
}

INSTANTIATE_TEST_SUITE_P(QtPlugins, FocusAndPlugin, ::testing::Values("wayland", "xcb"),
                         [](const auto& info) { return std::string(info.param); });

// A Wayland session without XWayland, where the keyboards cannot be read either: one red line
// says that no key can be heard and what would help, and nothing contradicts it afterwards.
TEST_F(SwaySession, WithoutXWaylandOneLineSaysNoKeyCanBeHeard) {
  start_program("wayland", {"DISPLAY"});
  const Lines started = wait_for_start(*accessible);
  const std::string notice = line_starting(started, "ERRORE: Sessione Wayland senza XWayland");
  if (notice.empty())
    GTEST_SKIP() << "the program reads keyboards under /dev/input here? "
                 << ::testing::PrintToString(started);
  EXPECT_EQ(lines_starting(started, "ERRORE: "), 1) << ::testing::PrintToString(started);
  EXPECT_NE(notice.find("nessun tasto"), std::string::npos) << notice;
  EXPECT_EQ(notice.find("arrivano solo"), std::string::npos) << notice;

  // Typed into the native terminal, a key is seen to arrive. Nothing can hear it here, and no
  // sign of that comes: a second is given for a message or a line that should not be.
  const long native_client = window_of(*foot_);
  testing::focus_sway_window(native_client);
  const std::size_t seen_before = presses_seen_by(Focus::native_client);
  testing::type_key("Right");
  EXPECT_TRUE(eventually([&] { return presses_seen_by(Focus::native_client) == seen_before + 1; }));
  EXPECT_TRUE(testing::receive_count(receiver, 1, 1s).empty());
  EXPECT_EQ(accessible->log_texts(), started);
  close_and_expect_clean_exit();
}

}  // namespace
}  // namespace quarnel

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  QCoreApplication app(argc, argv);  // for the accessibility bus
  return RUN_ALL_TESTS();
}
