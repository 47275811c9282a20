// A second start of the built program mid-show (a double click on its icon) under a window
// manager, where focus is the window manager's to give: the slides keep the keyboard, the
// running copy shows itself or asks for attention, and its log says that the start was refused.
// Run on a private Xvfb with openbox, which the test starts, and a session bus of its own
// (dbus-run-session), through which the log is read as a screen reader reads it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/settings/config.h"
#include "tests/e2e/quiet_console.h"
#include "tests/e2e/window_manager.h"
#include "tests/support/accessible_text.h"
#include "tests/support/child_process.h"
#include "tests/support/listening.h"
#include "tests/support/osc_receiver.h"
#include "tests/support/settings_for.h"
#include "tests/support/temp_dir.h"
#include "tests/support/x_process.h"

// After GoogleTest, whose names the X headers' macros (None, Bool) would break.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace quarnel {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing::eventually;
using testing::input_focus;
using testing::Messages;
using testing::NEXT_0;
using testing::NEXT_1;
using testing::read_text;

constexpr const char* REFUSED_LINE = "Secondo avvio rifiutato: ";

// Windows come and go while the test looks them over (the last case's among them); Xlib's
// default handler would end the test at the first that vanished between two requests.
int ignore_x_errors(Display*, XErrorEvent*) { return 0; }

// The values of a window property of 32-bit items (windows, atoms, cardinals); empty when the
// window has none, or is gone.
std::vector<unsigned long> property(Display* display, Window window, const char* name) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, remaining = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned long> values;
  if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 1024, False,
                         AnyPropertyType, &type, &format, &count, &remaining, &data) == Success &&
      data) {
    if (format == 32) {
      const auto* items = reinterpret_cast<const unsigned long*>(data);
      values.assign(items, items + count);
    }
    XFree(data);
  }
  return values;
}

// The windows the window manager manages, bottom first: the clients, not their frames.
std::vector<unsigned long> stacking(Display* display) {
  return property(display, DefaultRootWindow(display), "_NET_CLIENT_LIST_STACKING");
}

// The managed window of process `pid`, once there is one; 0 when none comes within `timeout`.
Window client_window_of(Display* display, pid_t pid, std::chrono::milliseconds timeout = 20s) {
  Window found = 0;
  eventually(
      [&] {
        for (const unsigned long window : stacking(display))
          if (property(display, window, "_NET_WM_PID") ==
              std::vector<unsigned long>{static_cast<unsigned long>(pid)})
            found = window;
        return found != 0;
      },
      timeout);
  return found;
}

bool has_state(Display* display, Window window, const char* state) {
  const std::vector<unsigned long> states = property(display, window, "_NET_WM_STATE");
  return std::count(states.begin(), states.end(), XInternAtom(display, state, False)) > 0;
}

void xdotool(const std::string& arguments) {
  ASSERT_EQ(std::system(("xdotool " + arguments).c_str()), 0) << arguments;
}

// The program, its log readable on the accessibility bus.
class Program {
 public:
  Program(const fs::path& folder, const std::string& console)
      : console_(folder / console),
        process_({"env", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1", OSC_QUARNEL_BINARY}, folder,
                 console_),
        accessible_(process_.pid()) {}

  testing::ChildProcess& process() { return process_; }
  std::string console_output() const { return read_text(console_); }

  QStringList log_lines() const { return accessible_.log_lines(); }
  qsizetype lines_starting(const QString& start) const {
    return accessible_.log_lines_starting(start).size();
  }

 private:
  fs::path console_;
  testing::ChildProcess process_;
  testing::AccessibleProgram accessible_;
};

struct SecondStartCase {
  const char* name;
  bool minimised;  // the running copy's window, when the second start comes

  friend void PrintTo(const SecondStartCase& c, std::ostream* out) { *out << c.name; }
};

class SecondStartUnderWindowManager : public ::testing::TestWithParam<SecondStartCase> {
 protected:
  SecondStartUnderWindowManager() : display_(testing::open_test_display()) {
    XSetErrorHandler(ignore_x_errors);
  }
  ~SecondStartUnderWindowManager() override { XCloseDisplay(display_); }

  testing::TempWorkDir dir_;
  testing::UDPReceiver receiver_;
  Display* display_;
};

TEST_P(SecondStartUnderWindowManager, LeavesTheKeyboardWithTheSlides) {
  const SecondStartCase& c = GetParam();
  testing::WindowManager window_manager(dir_.path());
  ASSERT_TRUE(window_manager.wait_until_managing()) << read_text("openbox.txt");
  testing::save_settings_for(receiver_);

  Program first(dir_.path(), "console-1.txt");
  const Window window = client_window_of(display_, first.process().pid());
  ASSERT_NE(window, 0u) << "the window manager never managed the program's window";
  // A new window gets the focus from the window manager; the slides take it only afterwards.
  ASSERT_TRUE(eventually([&] { return input_focus(display_) == window; }))
      << "the program's window never got the focus at its start";
  ASSERT_TRUE(eventually([&] { return first.lines_starting("OSC client inizializzato") > 0; }))
      << "the log never showed the probe line";
  testing::Slides slides;
  ASSERT_TRUE(slides.take_focus()) << "the slides never got the focus";
  ASSERT_TRUE(testing::wait_until_keys_are_heard(display_)) << "the program's hook never listened";
  // The show as it runs before the second start: a press moves the slides and fires the cue.
  // The window may still be about to fit itself to the screen, just after its start: minimised
  // by then, it must stay so (a resize would have the window manager map it, with the focus).
  slides.drain();
  testing::press_key(display_, XK_Right);
  ASSERT_TRUE(slides.receives(XK_Right)) << "the slides never got a key";
  ASSERT_EQ(testing::receive_count(receiver_, 2), (Messages{NEXT_1, NEXT_0}));
  if (c.minimised) {
    xdotool("windowminimize --sync " + std::to_string(window));
    ASSERT_TRUE(eventually([&] { return has_state(display_, window, "_NET_WM_STATE_HIDDEN"); }));
  } else {
    const std::vector<unsigned long> order = stacking(display_);
    ASSERT_LT(std::find(order.begin(), order.end(), window) - order.begin(),
              std::find(order.begin(), order.end(), slides.window()) - order.begin())
        << "the slides are not over the program's window to begin with";
  }
  ASSERT_EQ(input_focus(display_), slides.window()) << "the slides lost the focus before the start";

  Program second(dir_.path(), "console-2.txt");
  EXPECT_EQ(second.process().wait_exit(10s), 0) << "the second start did not leave";
  testing::expect_quiet_console(second.console_output());
  EXPECT_TRUE(eventually([&] { return first.lines_starting(REFUSED_LINE) == 1; }))
      << "the first copy's log: " << first.log_lines().join('\n').toStdString();
  if (c.minimised) {
    EXPECT_TRUE(eventually([&] {
      return has_state(display_, window, "_NET_WM_STATE_DEMANDS_ATTENTION");
    })) << "the minimised window did not ask for attention";
  } else {
    EXPECT_TRUE(eventually([&] { return stacking(display_).back() == window; }))
        << "the program's window was not put on top";
  }

  EXPECT_EQ(input_focus(display_), slides.window()) << "the second start moved the focus";
  slides.drain();
  testing::press_key(display_, XK_Right);
  EXPECT_TRUE(slides.receives(XK_Right)) << "the slides did not get the next key";
  EXPECT_EQ(testing::receive_count(receiver_, 2), (Messages{NEXT_1, NEXT_0}));
  EXPECT_EQ(first.lines_starting("ERRORE: "), 0) << first.log_lines().join('\n').toStdString();

  testing::request_close(display_, window);
  EXPECT_EQ(first.process().wait_exit(testing::CLOSE_LIMIT), 0);
  testing::expect_quiet_console(first.console_output());
}

INSTANTIATE_TEST_SUITE_P(Cases, SecondStartUnderWindowManager,
                         ::testing::Values(SecondStartCase{"window_shown", false},
                                           SecondStartCase{"window_minimised", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quarnel
