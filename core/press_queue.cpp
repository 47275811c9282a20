#include "core/press_queue.h"

namespace quarnel {

void PressQueue::push(Key key) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    presses_.push_back(key);
  }
  ready_.notify_one();
}

std::optional<Key> PressQueue::pop() {
  std::unique_lock lock(mutex_);
  ready_.wait(lock, [this] { return closed_ || !presses_.empty(); });
  if (closed_) return std::nullopt;
  Key key = presses_.front();
  presses_.pop_front();
  return key;
}

void PressQueue::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    presses_.clear();
  }
  ready_.notify_all();
}

}  // namespace quarnel
