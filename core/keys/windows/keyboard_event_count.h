#pragma once

#include <windows.h>

#include <cstdint>

namespace quarnel {

// Counts the key events that the system delivers, apart from the low-level hook: raw keyboard
// input, taken on a message-only window of the thread that makes the count, also while another
// program has the focus. It is the silent-hook watch's evidence that keys went by; mouse input,
// a wheel turn or a click, never reaches it. Only counts: which key it was is never read.
class KeyboardEventCount {
 public:
  // When the system refuses raw input, the count stays at zero (and the watch sees no keys).
  KeyboardEventCount();
  ~KeyboardEventCount();
  KeyboardEventCount(const KeyboardEventCount&) = delete;
  KeyboardEventCount& operator=(const KeyboardEventCount&) = delete;

  // True when raw input was granted, so the count means something.
  bool counting() const { return registered_; }

  // Counts `message` when it is this counter's raw input; true when it was, and then the caller
  // has nothing more to do with it. Call it for each message the thread's loop takes.
  bool take(const MSG& message);

  std::uint64_t events() const { return events_; }

 private:
  HWND window_ = nullptr;
  bool registered_ = false;
  std::uint64_t events_ = 0;
};

}  // namespace quarnel
