#pragma once

#include <linux/input.h>

#include <bitset>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include "core/keys/evdev/evdev_devices.h"
#include "core/keys/key_hook.h"

namespace quarnel {

// The key an evdev key code stands for. The keypad has codes of its own (KEY_KP6 is not
// KEY_RIGHT), so it never counts as one of the five.
Key key_for_evdev_code(std::uint16_t code);

// Shift, Ctrl, Alt, AltGr (the right Alt) and Super (Meta). Caps Lock and Num Lock are locks.
bool is_modifier(std::uint16_t code);

// One key going down or up on one device.
struct KeyChange {
  std::uint16_t code;
  bool down;
  std::chrono::steady_clock::time_point time;
};

// Which keys a device holds down now, as EVIOCGKEY tells; none when it cannot say.
using KeyStateReader = std::function<std::optional<KeyCodeBits>(int fd)>;
std::optional<KeyCodeBits> read_key_state(int fd);

// Turns the raw records read from one input device into key changes, and keeps which of its
// keys are held. The kernel's own auto-repeat (value 2) is left out: compositors ignore it and
// repeat by their own rate (KeyRepeat). When the device's buffer overflowed (SYN_DROPPED) the
// records up to the next report are dropped and the held keys read afresh, so that a modifier
// released meanwhile does not stay held and silence every cue after it.
class InputEventReader {
 public:
  enum class Status { open, closed };
  using OnChange = std::function<void(const KeyChange&)>;

  explicit InputEventReader(KeyStateReader key_state = read_key_state);

  // Reads the held keys afresh, at open and after an overflow. A key no longer held is
  // reported released; a key found held is only noted, for a press whose moment is unknown
  // would be a cue out of time. A device that cannot say counts as holding none.
  void resync(int fd, const OnChange& on_change);

  // One read from `fd`, reporting each change in it. A pipe may split a record across reads,
  // so the start of one is kept for the next call. Closed at end of file or when the device is
  // gone.
  Status read_from(int fd, const OnChange& on_change);

  // Reports every held key released: the device is gone.
  void release_all(const OnChange& on_change);

  bool holds_modifier() const;

 private:
  void take(int fd, const input_event& event, const OnChange& on_change);

  KeyStateReader key_state_;
  std::bitset<KEY_CNT> held_;
  bool dropping_ = false;  // since SYN_DROPPED, until the next report
  alignas(input_event) std::byte pending_[sizeof(input_event) * 64];
  std::size_t pending_size_ = 0;
};

}  // namespace quarnel
