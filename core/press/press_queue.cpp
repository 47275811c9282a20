#include "core/press/press_queue.h"

namespace quarnel {

PressQueue::PressQueue() : ring_(CAPACITY, HeardPress{Press(Key::other)}) {}

void PressQueue::push(const HeardPress& heard) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    if (count_ == CAPACITY) {
      oldest_ = (oldest_ + 1) % CAPACITY;
      --count_;
    }
    ring_[(oldest_ + count_) % CAPACITY] = heard;
    ++count_;
  }
  // Outside the lock: the press thread, once woken, does not wait for it to be let go.
  pushed_.notify_one();
}

void PressQueue::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    count_ = 0;
  }
  pushed_.notify_one();
}

PressQueue::Next PressQueue::next(time_point deadline) {
  std::unique_lock lock(mutex_);
  const auto ready = [this] { return closed_ || count_ > 0; };
  if (deadline == time_point::max())
    pushed_.wait(lock, ready);
  else if (!pushed_.wait_until(lock, deadline, ready))
    return {};
  if (closed_) return {std::nullopt, true};
  Next next{ring_[oldest_]};
  oldest_ = (oldest_ + 1) % CAPACITY;
  --count_;
  return next;
}

}  // namespace quarnel
