#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

#include "core/keys/key_hook.h"

namespace quarnel {

// Hands presses from the hook's thread to the thread that handles them, in order. push() never
// waits for the handler, so the hook callback returns at once however slow a press is.
class PressQueue {
 public:
  void push(Key key);

  // Waits for the next press; empty once the queue is closed.
  std::optional<Key> pop();

  // Wakes the handler; presses still waiting are dropped.
  void close();

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Key> presses_;
  bool closed_ = false;
};

}  // namespace quarnel
