// The key listener as the program runs it on Windows: the low-level hook, the press queue and
// the press thread, reading the settings as the window publishes them. Keys are injected
// with SendInput.
#include <windows.h>

#include <gtest/gtest.h>

#include <thread>

#include "core/keys/windows/win_key_hook.h"
#include "core/press/key_listener.h"
#include "tests/support/log_recorder.h"
#include "tests/support/settings_for.h"
#include "tests/support/test_destination.h"

namespace quarnel {
namespace {

using namespace std::chrono_literals;

void tap(WORD vk, WORD scan, bool extended) {
  INPUT input[2]{};
  for (INPUT& event : input) {
    event.type = INPUT_KEYBOARD;
    event.ki.wVk = vk;
    event.ki.wScan = scan;
    event.ki.dwFlags = extended ? KEYEVENTF_EXTENDEDKEY : 0;
  }
  input[1].ki.dwFlags |= KEYEVENTF_KEYUP;
  SendInput(2, input, sizeof(INPUT));
}

TEST(WindowsListener, ConfiguredKeysFireTheirPulsesInOrderAndOtherKeysNothing) {
  testing::TestDestination destination;
  auto settings = std::make_shared<PublishedSettings>();
  testing::publish_settings_for(*settings, destination);
  testing::LogRecorder log;
  KeyListener listener(log.log(), std::make_unique<WinKeyHook>(), destination.sender(), settings);
  listener.start();
  ASSERT_EQ(log.wait_for(1).size(), 1u);

  // The hook has no ready signal that a program can see: the PREV key is pressed until its
  // pulse comes, and that pulse left out.
  bool heard = false;
  for (int attempt = 0; attempt < 100 && !heard; ++attempt) {
    tap(VK_LEFT, 0x4B, true);
    heard = destination.receive(100ms).has_value();
  }
  ASSERT_TRUE(heard) << "the hook heard no key";
  ASSERT_TRUE(destination.receive(2s));  // its 0
  while (destination.receive(300ms)) {
  }

  tap(VK_RIGHT, 0x4D, true);
  tap('A', 0x1E, false);
  tap(VK_NUMPAD4, 0x4B, false);  // the keypad's 4 with Num Lock on: a digit, no Left Arrow
  tap(VK_LEFT, 0, false);        // as a remote app injects it: no scan code, no extended flag
  EXPECT_EQ(
      testing::receive_count(destination, 4),
      (testing::Messages{testing::NEXT_1, testing::NEXT_0, testing::PREV_1, testing::PREV_0}));
  listener.stop();
  const std::vector<testing::LogLine> lines = log.lines();
  // The probe, the PREV presses that showed the hook listens, and the two cues.
  ASSERT_GE(lines.size(), 4u) << ::testing::PrintToString(lines);
  for (std::size_t i = 1; i + 2 < lines.size(); ++i) EXPECT_EQ(lines[i].text, "Invio PREV");
  EXPECT_EQ(lines[lines.size() - 2].text, "Invio NEXT");
  EXPECT_EQ(lines[lines.size() - 1].text, "Invio PREV");
  for (const testing::LogLine& line : lines) EXPECT_FALSE(line.error) << line;
}

}  // namespace
}  // namespace quarnel
