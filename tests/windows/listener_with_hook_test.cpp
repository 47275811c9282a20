// The key listener as the program runs it on Windows: the low-level hook, the press queue and
// the press thread, the settings file read at each press. Keys are injected with SendInput.
#include <windows.h>

#include <gtest/gtest.h>

#include <thread>

#include "core/keys/windows/win_key_hook.h"
#include "core/press/key_listener.h"
#include "tests/support/log_recorder.h"
#include "tests/support/settings_for.h"
#include "tests/support/temp_dir.h"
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
  testing::TempWorkDir dir;
  testing::TestDestination destination;
  testing::save_settings_for(destination);
  testing::LogRecorder log;
  KeyListener listener(log.log(), std::make_unique<WinKeyHook>(), destination.sender());
  listener.start(load_config());
  ASSERT_EQ(log.wait_for(1).size(), 1u);

  // The hook has no ready signal: press a key that counts for nothing until the settings file,
  // which every press reads, has been recreated after its removal.
  std::filesystem::remove(CONFIG_FILE);
  for (int attempt = 0; attempt < 100 && !std::filesystem::exists(CONFIG_FILE); ++attempt) {
    tap(VK_F24, 0x76, false);
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(std::filesystem::exists(CONFIG_FILE)) << "the hook heard no key";
  testing::save_settings_for(destination);

  tap(VK_RIGHT, 0x4D, true);
  tap('A', 0x1E, false);
  tap(VK_NUMPAD4, 0x4B, false);  // the keypad's 4 with Num Lock on: a digit, no Left Arrow
  tap(VK_LEFT, 0, false);        // as a remote app injects it: no scan code, no extended flag
  EXPECT_EQ(
      testing::receive_count(destination, 4),
      (testing::Messages{testing::NEXT_1, testing::NEXT_0, testing::PREV_1, testing::PREV_0}));
  listener.stop();
  const std::vector<testing::LogLine> lines = log.lines();
  ASSERT_EQ(lines.size(), 4u) << ::testing::PrintToString(lines);
  EXPECT_EQ(lines[1].text, DEFAULTS_WRITTEN);  // the key that showed the hook listens made it
  EXPECT_EQ(lines[2].text, "Invio NEXT");
  EXPECT_EQ(lines[3].text, "Invio PREV");
}

}  // namespace
}  // namespace quarnel
