#include "core/keys/x11/x11_key_hook.h"

#include <poll.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>

#include <array>
#include <string>

#include "core/error_text.h"
#include "core/keys/x11/x_connection.h"

namespace quarnel {

namespace {

constexpr std::array SELECTABLE_KEYS{Key::right, Key::left, Key::page_down, Key::page_up,
                                     Key::space};

// Which keycodes carry the five keys, by the first keysym of each key on the core map. Built
// from the whole map, so a keysym found on several keys counts on each of them, and the
// numeric keypad stays out (its arrows are KP_Right and friends). Reloaded when the map changes.
class KeyTable {
 public:
  explicit KeyTable(Display* display) { reload(display); }

  void reload(Display* display) {
    keys_.fill(Key::other);
    int first = 0, last = 0, per_keycode = 0;
    XDisplayKeycodes(display, &first, &last);
    KeySym* map =
        XGetKeyboardMapping(display, static_cast<KeyCode>(first), last - first + 1, &per_keycode);
    if (!map) return;
    for (int keycode = first; keycode <= last; ++keycode) {
      const KeySym keysym = map[(keycode - first) * per_keycode];
      for (Key key : SELECTABLE_KEYS)
        if (keysym == keysym_for(key)) keys_[static_cast<std::size_t>(keycode)] = key;
    }
    XFree(map);
  }

  Key key_for(int keycode) const {
    return keycode >= 0 && keycode < static_cast<int>(keys_.size())
               ? keys_[static_cast<std::size_t>(keycode)]
               : Key::other;
  }

 private:
  std::array<Key, 256> keys_{};  // X keycodes are 8 bits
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
  return event_base;
}

void select_raw_key_presses(Display* display) {
  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
  XISetMask(bits, XI_RawKeyPress);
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
    select_raw_key_presses(display);
  } catch (const HookError&) {
    connection.check();  // a server that went away meanwhile is the better reason
    throw;
  }
  KeyTable keys(display);
  connection.check();
  listening();

  pollfd watched[] = {{ConnectionNumber(display), POLLIN, 0}, {stop_fd, POLLIN, 0}};
  for (;;) {
    while (XPending(display)) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == keyboard_map_event ||
          (event.type == MappingNotify && event.xmapping.request == MappingKeyboard)) {
        keys.reload(display);
        continue;
      }
      XGenericEventCookie* cookie = &event.xcookie;
      if (cookie->type != GenericEvent || cookie->extension != xinput_opcode ||
          !XGetEventData(display, cookie))
        continue;
      if (cookie->evtype == XI_RawKeyPress)
        on_press(keys.key_for(static_cast<const XIRawEvent*>(cookie->data)->detail));
      XFreeEventData(display, cookie);
    }
    connection.check();
    if (poll(watched, 2, -1) < 0) {
      if (errno == EINTR) continue;
      throw HookError("attesa degli eventi X: " + errno_text());
    }
    if (watched[1].revents & POLLIN) return;
    if (watched[0].revents & (POLLERR | POLLHUP)) XConnection::throw_lost();
  }
}

}  // namespace quarnel
