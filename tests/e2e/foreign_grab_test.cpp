// Another program grabs the keyboard while the program's window has the focus (a launcher that
// pops up over it, a remote-desktop viewer): the keys go to that program, neither to the form nor
// to the slides, so nothing fires and the log says nothing about the program's window. The
// program's own lists grab the keyboard too, and stay its own. Run on a private Xvfb with
// openbox, which the test starts, and a session bus of its own (dbus-run-session), through which
// the log is read as a screen reader reads it.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "tests/e2e/running_program.h"
#include "tests/e2e/window_manager.h"
#include "tests/support/accessible_text.h"
#include "tests/support/listening.h"
#include "tests/support/osc_receiver.h"
#include "tests/support/settings_for.h"
#include "tests/support/temp_dir.h"

// After GoogleTest, whose names the X headers' macros (None, Bool) would break.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace quarnel {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::input_focus;
using testing::Messages;
using testing::NEXT_0;
using testing::NEXT_1;

const QString GRAB_LINE = "Un altro programma ha preso la tastiera alla finestra di OSC Quarnel";
const QString OWN_WINDOW_LINE = "La finestra di OSC Quarnel ha il focus";

void xdotool(const std::string& arguments) {
  ASSERT_EQ(std::system(("xdotool " + arguments).c_str()), 0) << arguments;
}

// Which window the other program's grab sends the keys to.
enum class GrabWindow {
  popup_told_of_its_focus,  // a launcher's window, which asks for its focus events
  popup_told_nothing,       // one that does not: the server then says nothing of the grab's window
  root,                     // the root window, as a program grabbing for a hot key does
};

struct GrabCase {
  const char* name;
  GrabWindow window;

  friend void PrintTo(const GrabCase& c, std::ostream* out) { *out << c.name; }
};

// The other program: a client of its own that pops up over the program's window, grabs the
// keyboard and gets the keys while it holds it.
class Launcher {
 public:
  explicit Launcher(GrabWindow where) : display_(testing::open_test_display()) {
    window_ = DefaultRootWindow(display_);
    if (where != GrabWindow::root) {
      XSetWindowAttributes attributes{};
      attributes.override_redirect = True;  // no frame, no focus: a popup, as launchers are
      window_ = XCreateWindow(display_, window_, 100, 100, 300, 40, 0, CopyFromParent, InputOutput,
                              CopyFromParent, CWOverrideRedirect, &attributes);
      XSelectInput(display_, window_,
                   where == GrabWindow::popup_told_of_its_focus ? FocusChangeMask : NoEventMask);
      XMapRaised(display_, window_);
    }
    XSync(display_, False);
  }
  ~Launcher() { XCloseDisplay(display_); }

  Launcher(const Launcher&) = delete;
  Launcher& operator=(const Launcher&) = delete;

  // Takes the keyboard, asking again while another grab still holds it (a window manager's, a
  // moment after it mapped a window).
  bool grab() {
    return eventually([&] {
      return XGrabKeyboard(display_, window_, False, GrabModeAsync, GrabModeAsync, CurrentTime) ==
             GrabSuccess;
    });
  }

  void ungrab() {
    XUngrabKeyboard(display_, CurrentTime);
    XSync(display_, False);
  }

  // Types `count` Right Arrows through XTest and waits until this client has them all: a grab's
  // keys are reported to the grabbing client whatever its event masks.
  bool types_and_gets_right_arrows(int count) {
    for (int i = 0; i < count; ++i) testing::press_key(display_, XK_Right);
    int got = 0;
    eventually([&] {
      while (XPending(display_)) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type == KeyPress && XLookupKeysym(&event.xkey, 0) == XK_Right) ++got;
      }
      return got >= count;
    });
    return got == count;
  }

 private:
  Display* display_;
  Window window_;
};

class ForeignGrab : public ::testing::TestWithParam<GrabCase> {
 protected:
  ForeignGrab() : display_(testing::open_test_display()) {}
  ~ForeignGrab() override { XCloseDisplay(display_); }

  QStringList log_lines() const { return accessible_->log_lines(); }
  qsizetype lines_starting(const QString& start) const {
    return accessible_->log_lines_starting(start).size();
  }

  // With the slides in front, a press moves them and fires its cue; keys are handled in order,
  // so nothing that came before it fired when its pulse is the first to arrive.
  void expect_only_the_slides_press_to_fire() {
    ASSERT_TRUE(slides_->take_focus()) << "the slides never got the focus";
    slides_->drain();
    const qsizetype sent = lines_starting("Invio NEXT");
    testing::press_key(display_, XK_Right);
    EXPECT_TRUE(slides_->receives(XK_Right)) << "the slides did not get the key";
    EXPECT_EQ(testing::receive_count(receiver_, 2), (Messages{NEXT_1, NEXT_0}));
    EXPECT_TRUE(eventually([&] { return lines_starting("Invio NEXT") == sent + 1; }))
        << log_lines().join('\n').toStdString();
  }

  bool give_the_program_the_focus() {
    xdotool("windowactivate --sync " + std::to_string(window_));
    return eventually([&] { return input_focus(display_) == window_; }) &&
           testing::ping_window(window_, 10s).has_value();
  }

  testing::TempWorkDir dir_;
  testing::UDPReceiver receiver_;
  Display* display_;
  std::optional<testing::Slides> slides_;
  std::optional<testing::AccessibleProgram> accessible_;
  Window window_ = 0;
};

TEST_P(ForeignGrab, TakesTheKeysFromTheWindowFiresNothingAndSaysSoOncePerGrab) {
  testing::WindowManager window_manager(dir_.path());
  ASSERT_TRUE(window_manager.wait_until_managing()) << testing::read_text("openbox.txt");
  testing::save_settings_for(receiver_);
  testing::RunningProgram program(dir_.path(), "console.txt",
                                  {"env", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1"});
  window_ = program.wait_for_window();
  ASSERT_NE(window_, 0u);
  accessible_.emplace(program.pid());
  ASSERT_TRUE(eventually([&] { return lines_starting("OSC client inizializzato") == 1; }))
      << "the log never showed the probe line";
  ASSERT_TRUE(program.wait_until_listening()) << "the program's hook never listened";
  slides_.emplace();

  for (int grab = 1; grab <= 2; ++grab) {
    ASSERT_TRUE(give_the_program_the_focus()) << "the program's window never got the focus";
    Launcher launcher(GetParam().window);
    ASSERT_TRUE(launcher.grab()) << "the keyboard could not be grabbed";
    EXPECT_TRUE(launcher.types_and_gets_right_arrows(3)) << "grab " << grab;
    launcher.ungrab();
    expect_only_the_slides_press_to_fire();
    EXPECT_EQ(lines_starting(GRAB_LINE), grab) << log_lines().join('\n').toStdString();
  }

  // The program's own list of the NEXT key, five fields after the first, which has the focus:
  // its keys are the form's, and the log says so.
  ASSERT_TRUE(give_the_program_the_focus());
  const auto list_open = [&] {
    return testing::mapped_windows_of(display_, program.pid()).size() > 1;
  };
  xdotool("key Tab Tab Tab Tab Tab F4");
  ASSERT_TRUE(eventually(list_open)) << "no list opened";
  xdotool("key Right Right Escape");
  ASSERT_TRUE(eventually([&] { return !list_open(); }));
  expect_only_the_slides_press_to_fire();

  const QStringList lines = log_lines();
  EXPECT_EQ(lines.filter(GRAB_LINE).size(), 2) << lines.join('\n').toStdString();
  EXPECT_EQ(lines.filter(OWN_WINDOW_LINE).size(), 1) << lines.join('\n').toStdString();
  EXPECT_EQ(lines.filter("ERRORE").size(), 0) << lines.join('\n').toStdString();
  testing::close_and_expect_clean_exit(program);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ForeignGrab,
    ::testing::Values(GrabCase{"popup_told_of_its_focus", GrabWindow::popup_told_of_its_focus},
                      GrabCase{"popup_told_nothing", GrabWindow::popup_told_nothing},
                      GrabCase{"root_window", GrabWindow::root}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quarnel
