#include "core/keys/linux/backend_choice.h"

#include <gtest/gtest.h>

namespace quarnel {
namespace {

const char* name_of(HookBackend backend) { return backend == HookBackend::evdev ? "evdev" : "x11"; }

TEST(KeyHookChoice, FollowsTheSessionAndExplainsAMissingPermission) {
  enum class Notice { none, input_group, no_keyboard };
  struct {
    bool wayland;
    KeyboardAccess keyboards;
    HookBackend backend;
    Notice notice;
  } cases[] = {
      // An X session: X11 hears everything and needs no permission, whatever /dev/input holds.
      {false, KeyboardAccess::readable, HookBackend::x11, Notice::none},
      {false, KeyboardAccess::denied, HookBackend::x11, Notice::none},
      {false, KeyboardAccess::none_found, HookBackend::x11, Notice::none},
      // Wayland: evdev where it can read the keyboards, else X11 for XWayland windows and a word.
      {true, KeyboardAccess::readable, HookBackend::evdev, Notice::none},
      {true, KeyboardAccess::denied, HookBackend::x11, Notice::input_group},
      {true, KeyboardAccess::none_found, HookBackend::x11, Notice::no_keyboard},
  };
  for (const auto& c : cases) {
    const HookChoice choice = choose_key_hook({c.wayland, c.keyboards});
    SCOPED_TRACE(::testing::Message()
                 << "wayland " << c.wayland << ", keyboards " << static_cast<int>(c.keyboards)
                 << ", notice \"" << choice.notice << "\"");
    EXPECT_EQ(name_of(choice.backend), std::string(name_of(c.backend)));
    EXPECT_EQ(choice.notice.empty(), c.notice == Notice::none);
    // The fix is named only where it is the fix.
    EXPECT_EQ(choice.notice.find("gruppo input") != std::string::npos,
              c.notice == Notice::input_group);
  }
}

}  // namespace
}  // namespace quarnel
