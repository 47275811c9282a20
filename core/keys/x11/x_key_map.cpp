#include "core/keys/x11/x_key_map.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <algorithm>
#include <memory>

namespace quarnel {

namespace {

constexpr std::array SELECTABLE_KEYS{Key::right, Key::left, Key::page_down, Key::page_up,
                                     Key::space};

// Keys that switch a state on and off rather than being held: a ModN bit that only they set
// (Num Lock's, usually Mod2) stays on while the user types plain keys.
constexpr std::array LOCK_KEYSYMS{XK_Caps_Lock, XK_Shift_Lock, XK_Num_Lock, XK_Scroll_Lock};

// Shift and Control always count; Lock never does (Caps Lock or Shift Lock). Each of Mod1-Mod5
// counts when a key that is no lock sets it: Alt and Meta, Super and Hyper, AltGr
// (ISO_Level3_Shift, Mode_switch), whichever bits the map gives them.
unsigned modifier_mask(Display* display, const KeySym* map, int first, int per_keycode) {
  unsigned mask = ShiftMask | ControlMask;
  const std::unique_ptr<XModifierKeymap, decltype(&XFreeModifiermap)> modifiers(
      XGetModifierMapping(display), XFreeModifiermap);
  if (!modifiers) return mask;
  for (int bit = Mod1MapIndex; bit <= Mod5MapIndex; ++bit)
    for (int i = 0; i < modifiers->max_keypermod; ++i) {
      const int keycode = modifiers->modifiermap[bit * modifiers->max_keypermod + i];
      if (keycode < first) continue;  // 0: an empty slot
      const KeySym keysym = map[(keycode - first) * per_keycode];
      if (keysym != NoSymbol &&
          std::find(LOCK_KEYSYMS.begin(), LOCK_KEYSYMS.end(), keysym) == LOCK_KEYSYMS.end())
        mask |= 1u << bit;
    }
  return mask;
}

}  // namespace

void XKeyMap::reload(Display* display) {
  keys_.fill(Key::other);
  modifier_mask_ = ShiftMask | ControlMask;
  int first = 0, last = 0, per_keycode = 0;
  XDisplayKeycodes(display, &first, &last);
  const std::unique_ptr<KeySym, decltype(&XFree)> map(
      XGetKeyboardMapping(display, static_cast<KeyCode>(first), last - first + 1, &per_keycode),
      XFree);
  if (!map) return;
  for (int keycode = first; keycode <= last; ++keycode) {
    const KeySym keysym = map.get()[(keycode - first) * per_keycode];
    for (Key key : SELECTABLE_KEYS)
      if (keysym == keysym_for(key)) keys_[static_cast<std::size_t>(keycode)] = key;
  }
  modifier_mask_ = modifier_mask(display, map.get(), first, per_keycode);
}

Key XKeyMap::key_for(unsigned keycode) const {
  return keycode < keys_.size() ? keys_[keycode] : Key::other;
}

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

}  // namespace quarnel
