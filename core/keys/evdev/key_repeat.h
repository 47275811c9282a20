#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace quarnel {

// How the compositor repeats a held key, as it announces to every Wayland client
// (wl_keyboard.repeat_info): the first repeat `delay` after the press, then `per_second` a
// second. Zero per second repeats nothing.
struct RepeatRate {
  int per_second = 0;
  std::chrono::milliseconds delay{0};

  bool operator==(const RepeatRate&) const = default;
};

// The repeats a Wayland program makes of a held key, by its compositor's rate. The key pressed
// last repeats while it is held; pressing another key that repeats moves the repeat to that
// one, releasing the repeating key ends it, and a modifier or a lock neither starts nor ends
// one. A rate that comes or changes while a key is held counts from that key's press, as the
// program knew it then. After a stall the repeats go on from now, one at a time, as the
// programs' own timers do: no burst of the ones missed. Time comes only from the caller, so a
// test drives it with any clock.
class KeyRepeat {
 public:
  using time_point = std::chrono::steady_clock::time_point;

  struct Repeat {
    std::uint16_t code;  // the evdev key code
    time_point due;      // when the program repeats the key
  };

  // The compositor's rate; none while it has not said one, and then nothing repeats.
  void set_rate(std::optional<RepeatRate> rate);

  void pressed(std::uint16_t code, time_point time);
  void released(std::uint16_t code);

  // When the next repeat falls due; none when no key repeats.
  std::optional<time_point> next_due() const;

  // The repeat due by `now`, if one is; the next one is then due an interval later.
  std::optional<Repeat> take_due(time_point now);

 private:
  struct Held {
    std::uint16_t code;
    time_point pressed;
    std::optional<time_point> next;  // none while the rate repeats nothing
  };

  // Sets the held key's first repeat by the rate.
  void schedule();
  std::chrono::steady_clock::duration interval() const;

  std::optional<RepeatRate> rate_;
  std::optional<Held> held_;  // the key that repeats
};

}  // namespace quarnel
