#pragma once

#include <string>

namespace quarnel {

// Whether this user can read the keyboards under /dev/input.
enum class KeyboardAccess { readable, denied, none_found };

struct SessionConditions {
  bool wayland = false;  // WAYLAND_DISPLAY names a compositor
  KeyboardAccess keyboards = KeyboardAccess::none_found;
  bool x_display = true;  // DISPLAY names an X server (XWayland, under Wayland)
};

// `none`: nothing can hear keys in this session; the hook only says why.
enum class HookBackend { x11, evdev, none };

struct HookChoice {
  HookBackend backend = HookBackend::x11;
  std::string notice;  // for the user, as an error line; empty when there is nothing to say
};

// X11 sees every key in an X session but, under Wayland, only keys meant for XWayland windows;
// evdev sees them all but needs read access to the devices. So evdev only where it is needed
// and possible, and one line for the user where it is needed and not possible: what is heard,
// the remedy that applies, and what that remedy means for privacy.
HookChoice choose_key_hook(const SessionConditions& session);

}  // namespace quarnel
