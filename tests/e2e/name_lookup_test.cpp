// The built program with its destination given as a host name, served by a slow name server on
// loopback: presses and the window never wait for it.
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "core/settings/config.h"
#include "tests/e2e/running_program.h"
#include "tests/e2e/slow_name_server.h"
#include "tests/support/focused_window.h"
#include "tests/support/osc_receiver.h"
#include "tests/support/settings_for.h"
#include "tests/support/temp_dir.h"
#include "tests/support/x_process.h"

namespace quarnel {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

const std::string NAME = "regia.quarnel.test";

void xdotool(const std::string& arguments) {
  ASSERT_EQ(std::system(("xdotool " + arguments).c_str()), 0) << arguments;
}

class NameLookupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = testing::SlowNameServer::unavailable())
      GTEST_SKIP() << "needs a private name server: " << *why;
  }

  // The program on settings aimed at the receiver through `ip`, its names answered `delay` late.
  void start(milliseconds delay, const std::string& ip) {
    server.emplace(delay, dir.path());
    testing::save_settings_for(receiver, [&](Config& c) { c["ip"] = ip; });
    program.emplace(dir.path(), "console.txt", server->wrapper());
    ASSERT_NE(program->wait_for_window(), 0u);
    focused.take_focus();
    ASSERT_TRUE(program->wait_until_listening()) << "the program's hook never listened";
  }

  // Press of Right Arrow to its value-1 datagram, the 0 checked after it; none when nothing
  // arrives within `timeout`.
  std::optional<milliseconds> press_to_wire(milliseconds timeout) {
    const auto pressed = std::chrono::system_clock::now();
    testing::press_key(program->display(), XK_Right);
    auto one = receiver.receive(timeout);
    if (!one) return std::nullopt;
    auto zero = receiver.receive(1s);
    EXPECT_EQ(testing::decode(*one), testing::NEXT_1);
    EXPECT_TRUE(zero && testing::decode(*zero) == testing::NEXT_0);
    return std::chrono::duration_cast<milliseconds>(one->arrived - pressed);
  }

  // The first press whose cue goes out, within 10 s: the evidence that the program has the
  // name's address. The server's answer sent is not yet the program's answer taken: the program
  // takes it on a lookup thread of ordinary priority, which a busy machine can hold up past a
  // press on the real-time threads; that press finds no address, is dropped and asks again.
  std::optional<milliseconds> first_press_that_goes_out() {
    std::optional<milliseconds> latency;
    for (const auto give_up = std::chrono::steady_clock::now() + 10s;
         !latency && std::chrono::steady_clock::now() < give_up;)
      latency = press_to_wire(2s);
    return latency;
  }

  void close_and_expect_clean_exit() {
    program->request_close();
    EXPECT_EQ(program->wait_exit(2s), 0);
    testing::expect_quiet_console(*program);
  }

  testing::TempWorkDir dir;
  testing::UDPReceiver receiver;
  testing::FocusedWindow focused;
  std::optional<testing::SlowNameServer> server;
  std::optional<testing::RunningProgram> program;
};

// The press path itself costs a few milliseconds; waiting for this name server would cost 800.
// A sanitized build is several times slower on every step, yet still far from that wait.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr milliseconds PROMPT = 500ms;
#else
constexpr milliseconds PROMPT = 100ms;
#endif

TEST_F(NameLookupTest, PressesAfterStartUpLeaveAtOnceWithoutAskingTheNameServer) {
  start(800ms, NAME);
  ASSERT_TRUE(server->wait_for_answers(1, 10s)) << "the start-up probe's lookup was not answered";
  EXPECT_EQ(server->queries(), std::vector<std::string>{NAME});  // the system did ask this server

  // The presses are measured from the first one that went out.
  ASSERT_TRUE(first_press_that_goes_out()) << "no press went out once the name was answered";
  const std::vector<std::string> asked = server->queries();

  milliseconds slowest{0};
  for (int i = 0; i < 5; ++i) {
    const std::optional<milliseconds> latency = press_to_wire(2s);
    ASSERT_TRUE(latency) << "press " << i + 1 << " sent nothing";
    slowest = std::max(slowest, *latency);
    std::this_thread::sleep_for(100ms);
  }
  RecordProperty("slowest_press_to_wire_ms", static_cast<int>(slowest.count()));
  EXPECT_LT(slowest, PROMPT);
  EXPECT_EQ(server->queries(), asked);  // no press looked the name up
  close_and_expect_clean_exit();
}

TEST_F(NameLookupTest, FirstPressPastTheBoundIsDroppedNotSentLate) {
  start(5000ms, NAME);
  // The press finds no address yet and is dropped at once; the answer lands 5 s after start,
  // when a late cue would go out. The program may take seconds to listen on a busy machine,
  // hence that margin.
  ASSERT_TRUE(server->answers().empty()) << "the program took over 5 s to listen";
  EXPECT_EQ(press_to_wire(5500ms), std::nullopt);

  const std::optional<milliseconds> latency = press_to_wire(2s);
  ASSERT_TRUE(latency);
  EXPECT_LT(*latency, PROMPT);
}

TEST_F(NameLookupTest, WindowAnswersWhileATestWaitsForTheAppliedName) {
  start(3000ms, "127.0.0.1");
  const Window window = program->wait_for_window();
  // The window takes the focus before the keys below reach it: the X server hands it the
  // focus event ahead of them.
  XSetInputFocus(program->display(), window, RevertToParent, CurrentTime);
  XSync(program->display(), False);

  // The first field has the focus: the name goes in, "Applica" is eight fields down and
  // "Test OSC (invia)" just below it.
  xdotool("key ctrl+a");
  xdotool("type " + NAME);
  xdotool("key Tab Tab Tab Tab Tab Tab Tab Tab space");
  xdotool("key Tab space");
  const auto test_pressed = std::chrono::steady_clock::now();

  milliseconds slowest{0};
  while (std::chrono::steady_clock::now() - test_pressed < 1500ms) {
    const std::optional<milliseconds> answer = testing::ping_window(window, 2s);
    ASSERT_TRUE(answer) << "the window stopped answering";
    slowest = std::max(slowest, *answer);
    std::this_thread::sleep_for(20ms);
  }
  RecordProperty("slowest_ping_during_test_ms", static_cast<int>(slowest.count()));
  // A window that waited for the lookup would be still for the Test's 1 s bound; a busy
  // machine alone delays an answer by a few hundred milliseconds at most.
  EXPECT_LT(slowest, 500ms);
  EXPECT_EQ(server->queries(), std::vector<std::string>{NAME});  // asked at Apply

  // Once the answer is in, the Test has given up at its bound and sent nothing late (a late
  // Test's messages would come before the press's), and the next press goes to the applied
  // name's address at once.
  ASSERT_TRUE(server->wait_for_answers(1, 10s)) << "the name server never answered";
  EXPECT_TRUE(testing::receive_arrived(receiver).empty());
  focused.take_focus();
  // Presses into the program's own window are no cue: its answer shows it has seen the focus go.
  ASSERT_TRUE(testing::ping_window(window, 2s));
  const std::optional<milliseconds> latency = first_press_that_goes_out();
  ASSERT_TRUE(latency);
  EXPECT_LT(*latency, PROMPT);
  close_and_expect_clean_exit();
}

}  // namespace
}  // namespace quarnel
