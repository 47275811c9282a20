#pragma once

#include <memory>
#include <optional>

#include "core/keys/evdev/key_repeat.h"

namespace quarnel {

// The repeat rate the Wayland compositor announces to every client's keyboard, which is what
// the focused Wayland program repeats a held key by. Heard on a connection of this program's
// own that binds the seat's keyboard but shows no surface, so the compositor never sends it a
// key. Used from one thread: the hook's.
class CompositorKeyboard {
 public:
  // Connects to the session's compositor (WAYLAND_DISPLAY); none when there is none to reach.
  // Never waits for the compositor: its answers come through fd() and read().
  static std::unique_ptr<CompositorKeyboard> connect();
  ~CompositorKeyboard();

  CompositorKeyboard(const CompositorKeyboard&) = delete;
  CompositorKeyboard& operator=(const CompositorKeyboard&) = delete;

  // Readable when the compositor has sent something: then call read().
  int fd() const;

  // Takes in what the compositor sent; false when the connection is gone.
  bool read();

  // As the compositor last announced it; none until it has.
  std::optional<RepeatRate> repeat_rate() const;

 private:
  struct State;
  explicit CompositorKeyboard(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace quarnel
