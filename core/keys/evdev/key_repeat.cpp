/*
 * Tracks one repeating key and the moment its next repeat falls due. A press, or a new rate while
 * a key is held, goes through schedule(), which sets the first repeat. The caller waits until
 * next_due() and calls take_due(), which hands out one repeat and moves the moment on.
 */
#include "core/keys/evdev/key_repeat.h"

#include <linux/input.h>

#include "core/keys/evdev/evdev_events.h"

namespace quarnel {

namespace {

// Keyboard maps give modifiers and locks no repeat.
bool repeats(std::uint16_t code) {
  return !is_modifier(code) && code != KEY_CAPSLOCK && code != KEY_NUMLOCK &&
         code != KEY_SCROLLLOCK;
}

}  // namespace

void KeyRepeat::set_rate(std::optional<RepeatRate> rate) {
  if (rate == rate_) return;
  rate_ = rate;
  if (held_) schedule();
}

void KeyRepeat::pressed(std::uint16_t code, time_point time) {
  if (!repeats(code)) return;
  held_ = Held{code, time, std::nullopt};
  schedule();
}

void KeyRepeat::released(std::uint16_t code) {
  if (held_ && held_->code == code) held_.reset();
}

std::optional<KeyRepeat::time_point> KeyRepeat::next_due() const {
  if (!held_) return std::nullopt;
  return held_->next;
}

std::optional<KeyRepeat::Repeat> KeyRepeat::take_due(time_point now) {
  if (!held_ || !held_->next || *held_->next > now) return std::nullopt;
  const Repeat repeat{held_->code, *held_->next};
  *held_->next += interval();
  // At 25 a second, a repeat due at 600 ms and taken at 610 leaves the next at 640; taken at 700,
  // it leaves 740.
  if (*held_->next <= now) held_->next = now + interval();
  return repeat;
}

void KeyRepeat::schedule() {
  held_->next.reset();
  // The check for zero also keeps interval() from dividing by it, since take_due() goes no further
  // without a next time.
  if (rate_ && rate_->per_second > 0) held_->next = held_->pressed + rate_->delay;
}

std::chrono::steady_clock::duration KeyRepeat::interval() const {
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(1.0 / rate_->per_second));
}

}  // namespace quarnel
