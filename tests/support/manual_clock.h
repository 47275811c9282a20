#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "core/wait_clock.h"

namespace quarnel::testing {

// A clock whose time stands still until the test moves it. A wait on it ends when the time is
// moved past its deadline or when it is notified through the clock. The test sees how many
// waits are under way, so it can move the time on once every thread it expects is waiting.
class ManualClock : public WaitClock {
 public:
  // With `jump`, a wait never blocks: the time moves on to its deadline at once.
  explicit ManualClock(bool jump = false) : jump_(jump) {}

  time_point now() const override {
    std::lock_guard own(mutex_);
    return now_;
  }

  void wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
                  time_point deadline) override {
    std::uint64_t id = 0;
    {
      std::lock_guard own(mutex_);
      if (now_ >= deadline) return;
      id = ++waits_begun_;
      changed_.notify_all();
      if (jump_) {
        now_ = deadline;
        return;
      }
      waiting_.emplace(id, Waiter{lock.mutex(), &wake, deadline});
    }
    wake.wait(lock);
    std::lock_guard own(mutex_);
    if (waiting_.erase(id)) changed_.notify_all();
  }

  void notify_all(std::condition_variable& wake) override {
    {
      std::lock_guard own(mutex_);
      std::erase_if(waiting_, [&](const auto& entry) { return entry.second.wake == &wake; });
      changed_.notify_all();
    }
    wake.notify_all();
  }

  // Moves the time on by `step` and wakes every wait whose deadline it reaches. A wait is woken
  // under its own mutex, so it cannot miss the wake-up between its check and its sleep.
  void advance(std::chrono::nanoseconds step) {
    std::lock_guard own(mutex_);
    advance_locked(now_ + std::chrono::duration_cast<time_point::duration>(step));
  }

  // Waits, in real time and at most `limit`, until `count` waits are under way (or `also`
  // holds); false when that does not come.
  bool settle(std::size_t count, const std::function<bool()>& also = {},
              std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock own(mutex_);
    return changed_.wait_for(own, limit,
                             [&] { return waiting_.size() == count || (also && also()); });
  }

  // Lets `span` of time go by as the threads on this clock would live it: the time moves from
  // one deadline to the next, each time once `threads` waits are under way again.
  bool run_for(std::chrono::nanoseconds span, std::size_t threads) {
    const time_point end = now() + std::chrono::duration_cast<time_point::duration>(span);
    for (;;) {
      if (!settle(threads)) return false;
      std::lock_guard own(mutex_);
      if (now_ >= end) return true;
      advance_locked(std::min(end, earliest_deadline()));
    }
  }

  // Moves the time to the earliest deadline of the waits under way.
  void advance_to_next_deadline() {
    std::lock_guard own(mutex_);
    advance_locked(earliest_deadline());
  }

  // Wakes whoever waits in settle(), for a condition of its own that has changed.
  void poke() {
    std::lock_guard own(mutex_);
    changed_.notify_all();
  }

  std::uint64_t waits_begun() const {
    std::lock_guard own(mutex_);
    return waits_begun_;
  }

 private:
  struct Waiter {
    std::mutex* mutex;
    std::condition_variable* wake;
    time_point deadline;
  };

  time_point earliest_deadline() const {
    time_point earliest = time_point::max();
    for (const auto& [id, waiter] : waiting_) earliest = std::min(earliest, waiter.deadline);
    return earliest;
  }

  // With mutex_ held; it is let go while the waits are woken.
  void advance_locked(time_point to) {
    if (to == time_point::max() || to <= now_) return;
    now_ = to;
    std::vector<Waiter> due;
    for (auto it = waiting_.begin(); it != waiting_.end();) {
      if (it->second.deadline <= now_) {
        due.push_back(it->second);
        it = waiting_.erase(it);
      } else {
        ++it;
      }
    }
    changed_.notify_all();
    mutex_.unlock();
    for (const Waiter& waiter : due) {
      std::lock_guard theirs(*waiter.mutex);
      waiter.wake->notify_all();
    }
    mutex_.lock();
  }

  const bool jump_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  time_point now_{};
  std::map<std::uint64_t, Waiter> waiting_;
  std::uint64_t waits_begun_ = 0;
};

}  // namespace quarnel::testing
