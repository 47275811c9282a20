#include "core/keys/linux/backend_choice.h"

#include <gtest/gtest.h>

namespace quarnel {
namespace {

const char* name_of(HookBackend backend) {
  switch (backend) {
    case HookBackend::evdev:
      return "evdev";
    case HookBackend::none:
      return "none";
    case HookBackend::x11:
      break;
  }
  return "x11";
}

bool mentions(const std::string& text, const char* part) {
  return text.find(part) != std::string::npos;
}

TEST(KeyHookChoice, FollowsTheSessionAndSaysOnceWhatIsHeardAndWhatHelps) {
  enum class Notice { none, xwayland_only, deaf };
  constexpr auto readable = KeyboardAccess::readable, denied = KeyboardAccess::denied,
                 none_found = KeyboardAccess::none_found;
  struct {
    bool wayland;
    KeyboardAccess keyboards;
    bool x_display;
    HookBackend backend;
    Notice notice;
  } cases[] = {
      // An X session: X11 hears everything and needs no permission, whatever /dev/input holds.
      {false, readable, true, HookBackend::x11, Notice::none},
      {false, denied, true, HookBackend::x11, Notice::none},
      {false, none_found, true, HookBackend::x11, Notice::none},
      // Wayland: evdev where it can read the keyboards, with or without XWayland.
      {true, readable, true, HookBackend::evdev, Notice::none},
      {true, readable, false, HookBackend::evdev, Notice::none},
      // Else X11 for XWayland windows, and a word on it.
      {true, denied, true, HookBackend::x11, Notice::xwayland_only},
      {true, none_found, true, HookBackend::x11, Notice::xwayland_only},
      // Without XWayland nothing hears keys: one line says so, with no promise about XWayland.
      {true, denied, false, HookBackend::none, Notice::deaf},
      {true, none_found, false, HookBackend::none, Notice::deaf},
  };
  for (const auto& c : cases) {
    const HookChoice choice = choose_key_hook({c.wayland, c.keyboards, c.x_display});
    SCOPED_TRACE(::testing::Message()
                 << "wayland " << c.wayland << ", keyboards " << static_cast<int>(c.keyboards)
                 << ", DISPLAY " << c.x_display << ", notice \"" << choice.notice << "\"");
    EXPECT_EQ(name_of(choice.backend), std::string(name_of(c.backend)));
    EXPECT_EQ(choice.notice.empty(), c.notice == Notice::none);
    if (c.notice == Notice::none) continue;

    // The program's own window is named among those that do not count.
    EXPECT_EQ(mentions(choice.notice, "compresa questa"), c.notice == Notice::xwayland_only);
    EXPECT_EQ(mentions(choice.notice, "arrivano solo"), c.notice == Notice::xwayland_only);
    EXPECT_EQ(mentions(choice.notice, "nessun tasto"), c.notice == Notice::deaf);
    // The command is named only where the devices exist and the group is the fix.
    EXPECT_EQ(mentions(choice.notice, "usermod -aG input"), c.keyboards == denied);
    // Whatever the remedy, the line says what the input group gives away.
    EXPECT_TRUE(mentions(choice.notice, "tutti i programmi dell'utente"));
    EXPECT_EQ(choice.notice.find('\n'), std::string::npos);
  }
}

}  // namespace
}  // namespace quarnel
