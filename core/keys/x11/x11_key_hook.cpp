#include "core/keys/x11/x11_key_hook.h"

#include <poll.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>

#include <X11/Xatom.h>

#include <algorithm>
#include <array>
#include <bitset>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "core/error_text.h"
#include "core/keys/x11/x_connection.h"

namespace quarnel {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::array SELECTABLE_KEYS{Key::right, Key::left, Key::page_down, Key::page_up,
                                     Key::space};

// Held down, these make a press a modified one, which is no cue. Caps Lock and Num Lock are
// locks, not modifiers.
constexpr std::array MODIFIERS{XK_Shift_L, XK_Shift_R, XK_Control_L,       XK_Control_R, XK_Alt_L,
                               XK_Alt_R,   XK_Meta_L,  XK_Meta_R,          XK_Super_L,   XK_Super_R,
                               XK_Hyper_L, XK_Hyper_R, XK_ISO_Level3_Shift};

// Which keycodes carry the five keys, by the first keysym of each key on the core map. Built
// from the whole map, so a keysym found on several keys counts on each of them, and the
// numeric keypad stays out (its arrows are KP_Right and friends). Reloaded when the map changes.
class KeyTable {
 public:
  explicit KeyTable(Display* display) { reload(display); }

  void reload(Display* display) {
    keys_.fill(Key::other);
    modifiers_.reset();
    int first = 0, last = 0, per_keycode = 0;
    XDisplayKeycodes(display, &first, &last);
    KeySym* map =
        XGetKeyboardMapping(display, static_cast<KeyCode>(first), last - first + 1, &per_keycode);
    if (!map) return;
    for (int keycode = first; keycode <= last; ++keycode) {
      const KeySym keysym = map[(keycode - first) * per_keycode];
      for (Key key : SELECTABLE_KEYS)
        if (keysym == keysym_for(key)) keys_[static_cast<std::size_t>(keycode)] = key;
      for (KeySym modifier : MODIFIERS)
        if (keysym == modifier) modifiers_.set(static_cast<std::size_t>(keycode));
    }
    XFree(map);
  }

  Key key_for(int keycode) const {
    return keycode >= 0 && keycode < static_cast<int>(keys_.size())
               ? keys_[static_cast<std::size_t>(keycode)]
               : Key::other;
  }

  bool is_modifier(int keycode) const {
    return keycode >= 0 && keycode < 256 && modifiers_.test(static_cast<std::size_t>(keycode));
  }

 private:
  std::array<Key, 256> keys_{};  // X keycodes are 8 bits
  std::bitset<256> modifiers_;
};

// The server's time stamps are milliseconds on its own clock, 32 bits wide. The difference to
// this process's monotonic clock is fixed but for the delivery delay; the smallest difference
// seen is the one without delay, and a time stamp maps to now minus the delay beyond it.
class ServerClock {
 public:
  Clock::time_point local_time(Time server_time) {
    const Clock::time_point now = Clock::now();
    const auto now_ms = static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count());
    const std::uint32_t difference = now_ms - static_cast<std::uint32_t>(server_time);
    if (!least_ || static_cast<std::int32_t>(difference - *least_) < 0) least_ = difference;
    return now - std::chrono::milliseconds(static_cast<std::int32_t>(difference - *least_));
  }

 private:
  std::optional<std::uint32_t> least_;
};

// A first sample of the server's clock, so that even the first key is timed: a property change
// on a window of our own comes back with the server's time.
void sample_server_time(Display* display, ServerClock& clock) {
  XSetWindowAttributes attributes{};
  attributes.event_mask = PropertyChangeMask;
  const Window window = XCreateWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0,
                                      InputOnly, CopyFromParent, CWEventMask, &attributes);
  const Atom atom = XInternAtom(display, "OSC_QUARNEL_CLOCK", False);
  XChangeProperty(display, window, atom, XA_INTEGER, 8, PropModeReplace, nullptr, 0);
  XSync(display, False);
  XEvent event;
  if (XCheckTypedWindowEvent(display, window, PropertyNotify, &event))
    clock.local_time(event.xproperty.time);
  XDestroyWindow(display, window);
}

// The server repeats a held key itself, and the focused client gets each repeat as a press;
// raw events carry none of them. So the hook repeats the held key by the server's own rule:
// after the delay, then at every interval, for a key whose repeat is on, until it is released
// or another repeating key is pressed. Followed again when the settings change (xset r rate).
class AutoRepeat {
 public:
  explicit AutoRepeat(Display* display) { reload(display); }

  void reload(Display* display) {
    enabled_ = false;
    XkbDescPtr keyboard = XkbAllocKeyboard();
    if (!keyboard) return;
    if (XkbGetControls(display, XkbAllControlsMask, keyboard) == Success && keyboard->ctrls) {
      const XkbControlsRec& controls = *keyboard->ctrls;
      enabled_ = (controls.enabled_ctrls & XkbRepeatKeysMask) != 0;
      delay_ = std::chrono::milliseconds(controls.repeat_delay);
      interval_ = std::chrono::milliseconds(std::max<unsigned>(controls.repeat_interval, 1));
      for (int keycode = 0; keycode < 256; ++keycode)
        per_key_.set(static_cast<std::size_t>(keycode),
                     (controls.per_key_repeat[keycode / 8] >> (keycode % 8)) & 1);
    }
    XkbFreeKeyboard(keyboard, 0, True);
  }

  void pressed(int keycode, Clock::time_point when) {
    if (!enabled_ || keycode < 0 || keycode >= 256 ||
        !per_key_.test(static_cast<std::size_t>(keycode)))
      return;
    held_ = keycode;
    next_ = when + delay_;
  }

  void released(int keycode) {
    if (held_ == keycode) held_.reset();
  }

  // The repeating key and the time of its next repeat, if a key repeats.
  std::optional<std::pair<int, Clock::time_point>> next() const {
    if (!held_) return std::nullopt;
    return std::pair{*held_, next_};
  }

  void repeated() { next_ += interval_; }

 private:
  bool enabled_ = false;
  std::chrono::milliseconds delay_{660};
  std::chrono::milliseconds interval_{40};
  std::bitset<256> per_key_;
  std::optional<int> held_;
  Clock::time_point next_;
};

// Returns the XInput opcode, after making sure raw events will reach us during grabs too (2.1).
int require_xinput(Display* display) {
  int opcode = 0, first_event = 0, first_error = 0;
  if (!XQueryExtension(display, "XInputExtension", &opcode, &first_event, &first_error))
    throw HookError("il server X non offre l'estensione XInput");
  int major = 2, minor = 1;
  if (XIQueryVersion(display, &major, &minor) != Success || major < 2 || (major == 2 && minor < 1))
    throw HookError("il server X offre XInput " + std::to_string(major) + "." +
                    std::to_string(minor) + ", serve almeno 2.1");
  return opcode;
}

// An XKB-aware client (Xlib becomes one by itself) gets no core MappingNotify: it has to ask for
// XKB's own notices of a changed or replaced keyboard map. Returns their event type, or -1.
int select_keyboard_map_changes(Display* display) {
  int opcode = 0, event_base = 0, error_base = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
  if (!XkbQueryExtension(display, &opcode, &event_base, &error_base, &major, &minor)) return -1;
  const unsigned int changes = XkbMapNotifyMask | XkbNewKeyboardNotifyMask;
  XkbSelectEvents(display, XkbUseCoreKbd, changes, changes);
  // The repeat's delay, rate and per-key setting.
  XkbSelectEventDetails(display, XkbUseCoreKbd, XkbControlsNotify, XkbAllControlsMask,
                        XkbAllControlsMask);
  return event_base;
}

void select_raw_keys(Display* display) {
  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
  XISetMask(bits, XI_RawKeyPress);
  XISetMask(bits, XI_RawKeyRelease);
  XIEventMask mask{XIAllMasterDevices, sizeof bits, bits};
  XISelectEvents(display, DefaultRootWindow(display), &mask, 1);
  XSync(display, False);
}

}  // namespace

unsigned long keysym_for(Key key) {
  switch (key) {
    case Key::right:
      return XK_Right;
    case Key::left:
      return XK_Left;
    case Key::page_down:
      return XK_Next;
    case Key::page_up:
      return XK_Prior;
    case Key::space:
      return XK_space;
    case Key::other:
      break;
  }
  return NoSymbol;
}

void X11KeyHook::stop() { stop_.raise(); }

void X11KeyHook::run(const Callback& on_press) {
  const int stop_fd = stop_.fd();
  const XConnection connection;
  Display* display = connection.get();
  int xinput_opcode = 0, keyboard_map_event = 0;
  try {
    xinput_opcode = require_xinput(display);
    keyboard_map_event = select_keyboard_map_changes(display);
    select_raw_keys(display);
  } catch (const HookError&) {
    connection.check();  // a server that went away meanwhile is the better reason
    throw;
  }
  KeyTable keys(display);
  AutoRepeat repeat(display);
  ServerClock clock;
  sample_server_time(display, clock);
  std::bitset<256> held_modifiers;
  const auto modifier_held = [&] { return held_modifiers.any(); };
  connection.check();
  listening();

  pollfd watched[] = {{ConnectionNumber(display), POLLIN, 0}, {stop_fd, POLLIN, 0}};
  for (;;) {
    while (XPending(display)) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == keyboard_map_event) {
        if (reinterpret_cast<const XkbAnyEvent&>(event).xkb_type == XkbControlsNotify)
          repeat.reload(display);
        else
          keys.reload(display);
        continue;
      }
      if (event.type == MappingNotify && event.xmapping.request == MappingKeyboard) {
        keys.reload(display);
        continue;
      }
      XGenericEventCookie* cookie = &event.xcookie;
      if (cookie->type != GenericEvent || cookie->extension != xinput_opcode ||
          !XGetEventData(display, cookie))
        continue;
      const auto* raw = static_cast<const XIRawEvent*>(cookie->data);
      const auto keycode = static_cast<std::size_t>(raw->detail) % 256;
      if (cookie->evtype == XI_RawKeyPress) {
        const Clock::time_point when = clock.local_time(raw->time);
        repeat.pressed(raw->detail, when);
        if (keys.is_modifier(raw->detail)) held_modifiers.set(keycode);
        on_press(Press(keys.key_for(raw->detail), modifier_held(), when));
      } else if (cookie->evtype == XI_RawKeyRelease) {
        repeat.released(raw->detail);
        held_modifiers.reset(keycode);
      }
      XFreeEventData(display, cookie);
    }
    // The held key's repeats that fell due, each one a press as the focused client gets it.
    for (auto due = repeat.next(); due && due->second <= Clock::now(); due = repeat.next()) {
      on_press(Press(keys.key_for(due->first), modifier_held(), due->second));
      repeat.repeated();
    }
    int timeout_ms = -1;
    if (const auto due = repeat.next())
      timeout_ms = static_cast<int>(std::max<std::int64_t>(
          std::chrono::ceil<std::chrono::milliseconds>(due->second - Clock::now()).count(), 0));
    connection.check();
    if (poll(watched, 2, timeout_ms) < 0) {
      if (errno == EINTR) continue;
      throw HookError("attesa degli eventi X: " + errno_text());
    }
    if (watched[1].revents & POLLIN) return;
    if (watched[0].revents & (POLLERR | POLLHUP)) XConnection::throw_lost();
  }
}

}  // namespace quarnel
