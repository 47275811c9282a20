// How the built program is ended from outside while a pulse is open: the signals of a logout, a
// terminal or `kill`, and its window destroyed by another client. Each ends it as the close
// button does: the open pulse's 0 goes out, then the program exits with 0.
#include <gtest/gtest.h>
#include <signal.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <functional>

#include "tests/e2e/running_program.h"
#include "tests/support/focused_window.h"
#include "tests/support/osc_receiver.h"
#include "tests/support/settings_for.h"
#include "tests/support/temp_dir.h"

namespace quarnel {
namespace {

using testing::NEXT_0;
using testing::NEXT_1;

struct Ending {
  const char* name;
  std::function<void(testing::RunningProgram&)> end;

  friend void PrintTo(const Ending& c, std::ostream* out) { *out << c.name; }
};

class EndedFromOutside : public ::testing::TestWithParam<Ending> {};

TEST_P(EndedFromOutside, DuringAPulseSendsItsZeroThenExitsWithZero) {
  testing::TempWorkDir dir;
  testing::UDPReceiver receiver;
  testing::FocusedWindow focused;
  testing::save_settings_for(receiver);
  testing::RunningProgram program(dir.path());
  ASSERT_NE(program.wait_for_window(), 0u);
  focused.take_focus();
  ASSERT_TRUE(program.wait_until_listening()) << "the program's hook never listened";

  testing::press_key(program.display(), XK_Right);
  ASSERT_EQ(testing::receive_count(receiver, 1), (testing::Messages{NEXT_1}));
  GetParam().end(program);  // the 0 is due 50 ms after the 1: the pulse is still open

  EXPECT_EQ(program.wait_exit(testing::CLOSE_LIMIT), 0);
  EXPECT_EQ(testing::receive_arrived(receiver), (testing::Messages{NEXT_0}));
  testing::expect_quiet_console(program);
}

void send_signal(testing::RunningProgram& program, int signal) {
  ASSERT_EQ(::kill(program.pid(), signal), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EndedFromOutside,
    ::testing::Values(Ending{"sigterm", [](auto& p) { send_signal(p, SIGTERM); }},
                      Ending{"sigint", [](auto& p) { send_signal(p, SIGINT); }},
                      Ending{"sighup", [](auto& p) { send_signal(p, SIGHUP); }},
                      // What `xdotool windowclose` does.
                      Ending{"window_destroyed",
                             [](auto& p) {
                               XDestroyWindow(p.display(), p.wait_for_window());
                               XFlush(p.display());
                             }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quarnel
