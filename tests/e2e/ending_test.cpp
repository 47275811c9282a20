// How the built program is ended from outside while a pulse is open: the signals of a logout, a
// terminal or `kill`, its window destroyed by another client, its X connection killed, its X
// server gone. Each sends the open pulse's 0 before the program ends, quietly.
#include <gtest/gtest.h>
#include <signal.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <functional>

#include "tests/e2e/running_program.h"
#include "tests/support/focused_window.h"
#include "tests/support/osc_receiver.h"
#include "tests/support/private_x_server.h"
#include "tests/support/scoped_env.h"
#include "tests/support/settings_for.h"
#include "tests/support/temp_dir.h"

namespace quarnel {
namespace {

using testing::NEXT_0;
using testing::NEXT_1;

struct Ending {
  const char* name;
  std::function<void(testing::RunningProgram&)> end;
  int exit_status;  // 0 where the program ends as its close button ends it

  friend void PrintTo(const Ending& c, std::ostream* out) { *out << c.name; }
};

class EndedFromOutside : public ::testing::TestWithParam<Ending> {};

TEST_P(EndedFromOutside, DuringAPulseSendsItsZeroThenExits) {
  // A server of its own, since one of the ways ends the server.
  testing::PrivateXServer server;
  ASSERT_NE(server.name(), "") << "Xvfb did not start";
  const testing::ScopedEnv display("DISPLAY", server.name());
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

  EXPECT_EQ(program.wait_exit(testing::CLOSE_LIMIT), GetParam().exit_status);
  EXPECT_EQ(testing::receive_arrived(receiver), (testing::Messages{NEXT_0}));
  testing::expect_quiet_console(program);
}

void send_signal(pid_t process, int signal) { ASSERT_EQ(::kill(process, signal), 0); }

INSTANTIATE_TEST_SUITE_P(
    Cases, EndedFromOutside,
    ::testing::Values(
        Ending{"sigterm", [](auto& p) { send_signal(p.pid(), SIGTERM); }, 0},
        Ending{"sigint", [](auto& p) { send_signal(p.pid(), SIGINT); }, 0},
        Ending{"sighup", [](auto& p) { send_signal(p.pid(), SIGHUP); }, 0},
        // What `xdotool windowclose` does.
        Ending{"window_destroyed",
               [](auto& p) {
                 XDestroyWindow(p.display(), p.wait_for_window());
                 XFlush(p.display());
               },
               0},
        // What xkill, `xdotool windowkill` and a window manager's "force quit" do:
        // the server cuts the window's connection, and Qt exits with 1.
        Ending{"window_killed",
               [](auto& p) {
                 XKillClient(p.display(), p.wait_for_window());
                 XFlush(p.display());
               },
               1},
        // It crashed, or the session ended it.
        Ending{"x_server_killed",
               [](auto& p) { send_signal(testing::x_server_pid(p.display()), SIGKILL); }, 1}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quarnel
