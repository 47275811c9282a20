// Held keys in a Wayland session (a headless sway, tests/run_with_sway.sh): the repeat rate the
// compositor announces, as a client hears it and as the evdev hook repeats by it.
#include "core/keys/evdev/compositor_keyboard.h"

#include <poll.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "tests/support/child_process.h"
#include "tests/support/fake_input_folder.h"

namespace quarnel {

void PrintTo(const RepeatRate& rate, std::ostream* out) {
  *out << rate.per_second << " a second after " << rate.delay.count() << " ms";
}

namespace {

using namespace std::chrono_literals;

// Reads what the compositor sends until its rate is `expected`, for a few seconds at most.
std::optional<RepeatRate> rate_once_it_is(CompositorKeyboard& keyboard, RepeatRate expected) {
  const auto give_up = std::chrono::steady_clock::now() + 10s;
  while (keyboard.repeat_rate() != expected && std::chrono::steady_clock::now() < give_up) {
    pollfd readable{keyboard.fd(), POLLIN, 0};
    if (poll(&readable, 1, 100) > 0 && !keyboard.read()) break;
  }
  return keyboard.repeat_rate();
}

void swaymsg(const std::string& command) {
  ASSERT_EQ(std::system(("swaymsg -q '" + command + "'").c_str()), 0) << command;
}

// A seat offers its keyboard, and with it the rate, while it has a keyboard: wtype's virtual
// one, held for as long as this lives.
class SeatKeyboard {
 public:
  SeatKeyboard(int per_second, int delay_ms) {
    swaymsg("input type:keyboard repeat_delay " + std::to_string(delay_ms));
    swaymsg("input type:keyboard repeat_rate " + std::to_string(per_second));
  }

 private:
  testing::ChildProcess typing_{
      {"wtype", "-s", "20000", "-k", "F13"}, std::filesystem::current_path(), "wtype.txt"};
};

TEST(CompositorKeyboard, HearsTheRateTheCompositorAnnouncesAndEachChange) {
  std::unique_ptr<CompositorKeyboard> keyboard = CompositorKeyboard::connect();
  ASSERT_TRUE(keyboard) << "no compositor at WAYLAND_DISPLAY";
  const SeatKeyboard seat(30, 450);
  EXPECT_EQ(rate_once_it_is(*keyboard, {30, 450ms}), (RepeatRate{30, 450ms}));
  swaymsg("input type:keyboard repeat_rate 20");
  EXPECT_EQ(rate_once_it_is(*keyboard, {20, 450ms}), (RepeatRate{20, 450ms}));
}

// Held on a keyboard under /dev/input, a key gives the presses the focused Wayland program
// makes of it: the press, then repeats by the compositor's rate, never by the kernel's.
TEST(EvdevKeyHookInWayland, AHeldKeyRepeatsByTheCompositorsRate) {
  const SeatKeyboard seat(25, 300);
  testing::FakeInputFolder folder;
  folder.add_keyboard("event0");
  testing::RunningEvdevHook hook(folder, CompositorKeyboard::connect);
  testing::KeyboardWriter keyboard(folder.path() / "event0");
  ASSERT_TRUE(keyboard.connect()) << "the keyboard was not opened";

  keyboard.press(KEY_RIGHT, 1);
  keyboard.press(KEY_RIGHT, 2);  // the kernel's first repeat
  const std::vector<Press> presses = hook.wait_for_presses(5);
  keyboard.press(KEY_RIGHT, 0);
  ASSERT_GE(presses.size(), 5u);
  for (const Press& press : presses) EXPECT_EQ(press.key, Key::right);
  // The times are when the program repeats, counted from the press: exact, however late the
  // hook ran. Should the rate reach the hook's connection only after the first repeat was due,
  // the second comes late, and the grid goes on from it.
  EXPECT_EQ(presses[1].time - presses[0].time, 300ms);
  EXPECT_EQ(presses[3].time - presses[2].time, 40ms);
  EXPECT_EQ(presses[4].time - presses[3].time, 40ms);
}

TEST(CompositorKeyboard, NoCompositorIsNone) {
  const std::string display = std::getenv("WAYLAND_DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  EXPECT_EQ(CompositorKeyboard::connect(), nullptr);
  setenv("WAYLAND_DISPLAY", "no-such-display", 1);
  EXPECT_EQ(CompositorKeyboard::connect(), nullptr);
  setenv("WAYLAND_DISPLAY", display.c_str(), 1);
}

}  // namespace
}  // namespace quarnel
