#pragma once

#include <array>

#include "core/keys/key_hook.h"

typedef struct _XDisplay Display;

namespace quarnel {

// What the keyboard map says about a key press: which of the five keys its keycode carries, and
// whether the modifiers in its state make it no plain press. Built from the whole core map and
// the modifier map; reload() when either changes.
class XKeyMap {
 public:
  explicit XKeyMap(Display* display) { reload(display); }

  void reload(Display* display);

  // The key of a keycode, by the first keysym of its entry: a keysym found on several keys
  // counts on each of them, and the numeric keypad stays out (its arrows are KP_Right and
  // friends).
  Key key_for(unsigned keycode) const;

  // Whether an event's modifier state holds Shift, Control, Alt, AltGr, Super or another
  // modifier key; Caps Lock and Num Lock are locks, not modifiers, and mouse buttons are no keys.
  bool modified(unsigned state) const { return (state & modifier_mask_) != 0; }

 private:
  std::array<Key, 256> keys_{};  // X keycodes are 8 bits
  unsigned modifier_mask_ = 0;
};

// The keysym each selectable key is looked up by on the current keyboard map.
unsigned long keysym_for(Key key);

}  // namespace quarnel
