#pragma once

#include <string>

namespace quarnel {

// Whether this user can read the keyboards under /dev/input.
enum class KeyboardAccess { readable, denied, none_found };

struct SessionConditions {
  bool wayland = false;  // WAYLAND_DISPLAY names a compositor
  KeyboardAccess keyboards = KeyboardAccess::none_found;
};

enum class HookBackend { x11, evdev };

struct HookChoice {
  HookBackend backend = HookBackend::x11;
  std::string notice;  // for the user, as an error line; empty when there is nothing to say
};

// X11 sees every key in an X session but, under Wayland, only keys meant for XWayland windows;
// evdev sees them all but needs read access to the devices. So evdev only where it is needed
// and possible, and a word to the user where it is needed and not possible.
HookChoice choose_key_hook(const SessionConditions& session);

}  // namespace quarnel
