#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace quarnel {

// The time in which waits with a deadline are counted. The program uses the steady clock; a
// test hands a component a clock of its own, whose time moves only when the test moves it, so
// that what it checks about pauses and deadlines is exact and takes no time.
class WaitClock {
 public:
  using time_point = std::chrono::steady_clock::time_point;

  virtual ~WaitClock() = default;

  virtual time_point now() const = 0;

  // Blocks on `wake`, whose mutex `lock` holds, until it is notified or now() reaches
  // `deadline` (time_point::max(): never); like a condition variable, it may also return early.
  virtual void wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
                          time_point deadline) = 0;

  // Wakes every wait on `wake`; through the clock, so that a test's clock knows them woken.
  virtual void notify_all(std::condition_variable& wake) { wake.notify_all(); }
};

class SteadyWaitClock : public WaitClock {
 public:
  time_point now() const override { return std::chrono::steady_clock::now(); }

  void wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
                  time_point deadline) override {
    if (deadline == time_point::max())
      wake.wait(lock);
    else
      wake.wait_until(lock, deadline);
  }
};

// The steady clock, for every component that is not handed another.
inline std::shared_ptr<WaitClock> steady_wait_clock() {
  static const std::shared_ptr<WaitClock> clock = std::make_shared<SteadyWaitClock>();
  return clock;
}

}  // namespace quarnel
