#pragma once

#include <linux/input.h>

#include <cstddef>
#include <cstdint>
#include <functional>

#include "core/keys/key_hook.h"

namespace quarnel {

// The key an evdev key code stands for. The keypad has codes of its own (KEY_KP6 is not
// KEY_RIGHT), so it never counts as one of the five.
Key key_for_evdev_code(std::uint16_t code);

// Turns the raw records read from one input device into key presses.
class InputEventReader {
 public:
  enum class Status { open, closed };

  // One read from `fd`; reports each press in it: value 1 is a press and value 2, the
  // keyboard's auto-repeat, counts as one too, as the focused application gets it. A press
  // while a modifier of the same device is held is a modified one. A pipe may split a
  // record across reads, so the start of one is kept for the next call. Closed at end of file
  // or when the device is gone.
  Status read_from(int fd, const std::function<void(const Press&)>& on_press);

 private:
  std::uint8_t held_modifiers_ = 0;  // one bit for each modifier key held
  alignas(input_event) std::byte pending_[sizeof(input_event) * 64];
  std::size_t pending_size_ = 0;
};

}  // namespace quarnel
