#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <vector>

#include "core/keys/key_hook.h"

namespace quarnel {

// A press as the hook's callback hands it over.
struct HeardPress {
  Press press;
  bool into_own_window = false;  // the program's own window had the focus: the key went there
};

// Carries presses from the hook's callback to the press thread. The callback only pushes and
// returns, so the system never waits for a file read, a lookup or a send. The lock guards the
// queue alone, for a push or a pop, and only the hook's thread and the press thread take it:
// both run at real-time priority, so neither waits here for an ordinary thread. A push never
// allocates (the allocator has locks of its own, and a new thread's first allocation maps an
// arena), so the queue is a ring of fixed size.
class PressQueue {
 public:
  using time_point = std::chrono::steady_clock::time_point;

  // Far more presses than a hand or a held key makes in LATE_PRESS: a press pushed out of a
  // full ring would have been dropped as late anyway.
  static constexpr std::size_t CAPACITY = 256;

  PressQueue();

  // What next() found.
  struct Next {
    std::optional<HeardPress> press;  // none: the deadline came first, or the queue is closed
    bool closed = false;
  };

  // Hands a press to the press thread; never waits longer than another push or pop takes. A
  // full ring drops its oldest press.
  void push(const HeardPress& heard);

  // No more presses: next() says so at once, and presses not taken yet are dropped.
  void close();

  // The oldest press, waiting for one until `deadline` (time_point::max(): for ever).
  Next next(time_point deadline);

 private:
  std::mutex mutex_;
  std::condition_variable pushed_;
  std::vector<HeardPress> ring_;
  std::size_t oldest_ = 0;  // where the oldest press is
  std::size_t count_ = 0;
  bool closed_ = false;
};

}  // namespace quarnel
