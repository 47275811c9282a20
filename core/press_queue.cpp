#include "core/press_queue.h"

namespace quarnel {

void PressQueue::push(PressWork work) {
  {
    std::lock_guard lock(mutex_);
    if (closed_ && std::holds_alternative<Key>(work)) return;
    queued_.push_back(std::move(work));
  }
  ready_.notify_one();
}

bool PressQueue::claim_if_idle() {
  std::lock_guard lock(mutex_);
  if (closed_ || claimed_ || handling_ || !queued_.empty()) return false;
  claimed_ = true;
  return true;
}

void PressQueue::end_claim(std::optional<PressWork> left) {
  {
    std::lock_guard lock(mutex_);
    claimed_ = false;
    if (left && !(closed_ && std::holds_alternative<Key>(*left)))
      queued_.push_front(std::move(*left));
  }
  ready_.notify_one();
}

std::optional<PressWork> PressQueue::pop() {
  std::unique_lock lock(mutex_);
  handling_ = false;
  ready_.wait(lock, [this] { return !claimed_ && (closed_ || !queued_.empty()); });
  if (queued_.empty()) return std::nullopt;
  PressWork work = std::move(queued_.front());
  queued_.pop_front();
  handling_ = true;
  return work;
}

void PressQueue::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    std::erase_if(queued_, [](const PressWork& work) { return std::holds_alternative<Key>(work); });
  }
  ready_.notify_all();
}

}  // namespace quarnel
