// Hundreds of presses at a presenter's fastest pace: none lost, none out of order, no growth.
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <thread>

#include "core/settings/config.h"
#include "tests/e2e/quiet_console.h"
#include "tests/e2e/running_program.h"
#include "tests/support/focused_window.h"
#include "tests/support/osc_receiver.h"
#include "tests/support/settings_for.h"
#include "tests/support/temp_dir.h"

namespace quarnel {
namespace {

using namespace std::chrono_literals;

constexpr int PRESSES = 600;
constexpr auto PACE = 1000ms / 15;
constexpr int WARM_UP_PRESSES = 10;

class Soak : public ::testing::TestWithParam<bool> {};

TEST_P(Soak, EveryPressYieldsItsDatagramsInOrder) {
  const bool toggle = GetParam();
  testing::TempWorkDir dir;
  testing::UDPReceiver receiver;
  testing::save_settings_for(receiver, [&](Config& cfg) { cfg["toggle_mode"] = toggle; });

  testing::RunningProgram program(dir.path());
  ASSERT_NE(program.wait_for_window(), 0u);
  testing::FocusedWindow focused;
  ASSERT_TRUE(program.wait_until_listening()) << "the program's hook never listened";

  std::vector<testing::OSCMessage> expected;
  for (int i = 0; i < PRESSES; ++i) {
    expected.push_back({"/slide/next", "i", {1}});
    if (!toggle) expected.push_back({"/slide/next", "i", {0}});
  }
  const std::size_t per_press = expected.size() / PRESSES;

  // The first presses' messages are in before the memory is measured: sockets and the
  // allocator's pools are in place by then, and the window has drawn its log, whose first lines
  // load the fonts' caches (a few MiB). A single press is not enough: in toggle mode its only
  // datagram can arrive before the window has drawn its line.
  std::vector<testing::OSCMessage> received;
  auto next_press = std::chrono::steady_clock::now();
  for (int i = 0; i < WARM_UP_PRESSES; ++i) {
    next_press += PACE;
    std::this_thread::sleep_until(next_press);
    testing::press_key(program.display(), XK_Right);
    for (auto& message : testing::receive_count(receiver, per_press))
      received.push_back(std::move(message));
  }
  const long memory_before = testing::resident_kib(program.pid());

  // Drained as it arrives: the socket's buffer would not hold them all. A press that went
  // missing shows as a count that never completes.
  std::thread reader([&] {
    while (received.size() < expected.size()) {
      auto datagram = receiver.receive(testing::MESSAGE_DEADLINE);
      if (!datagram) break;
      received.push_back(testing::decode(*datagram));
    }
  });
  for (int i = WARM_UP_PRESSES; i < PRESSES; ++i) {
    next_press += PACE;
    std::this_thread::sleep_until(next_press);
    testing::press_key(program.display(), XK_Right);
  }
  reader.join();
  const long memory_after = testing::resident_kib(program.pid());
  for (auto& more : testing::receive_arrived(receiver)) received.push_back(std::move(more));

  EXPECT_EQ(received.size(), expected.size());
  EXPECT_TRUE(received == expected) << "datagrams lost or out of order";
  std::printf("presses %d, datagrams %zu of %zu, resident memory %ld KiB before, %ld KiB after\n",
              PRESSES, received.size(), expected.size(), memory_before, memory_after);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // Sanitizers hold freed memory back on purpose; only a plain build shows real growth.
  // The log keeps its lines (about 0.6 KiB each, up to its cap), and the allocator's arenas
  // move by a few hundred KiB between runs; a leak of a few KiB a press still shows.
  EXPECT_LT(memory_after - memory_before, 3072);
#endif

  // Still answering: it takes the close request and ends at once.
  program.request_close();
  EXPECT_EQ(program.wait_exit(testing::CLOSE_LIMIT), 0);
  testing::expect_quiet_console(program);
}

INSTANTIATE_TEST_SUITE_P(Pulses, Soak, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "toggle" : "pulse"; });

}  // namespace
}  // namespace quarnel
