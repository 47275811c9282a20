#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "core/keys/key_hook.h"

namespace quarnel::testing {

// Runs a key hook on a thread of its own, as the listener does, and collects what it reports.
class RunningHook {
 public:
  explicit RunningHook(KeyHook& hook) : hook_(hook) {
    thread_ = std::thread([this] {
      try {
        hook_.run([this](const Press& press) {
          std::lock_guard lock(mutex_);
          presses_.push_back(press);
          changed_.notify_all();
        });
      } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
      }
    });
  }

  ~RunningHook() {
    hook_.stop();
    thread_.join();
  }

  RunningHook(const RunningHook&) = delete;
  RunningHook& operator=(const RunningHook&) = delete;

  // The keys reported so far, once there are `count` of them or `timeout` has passed.
  std::vector<Key> wait_for(std::size_t count,
                            std::chrono::milliseconds timeout = std::chrono::seconds(3)) {
    std::vector<Key> keys;
    for (const Press& press : wait_for_presses(count, timeout)) keys.push_back(press.key);
    return keys;
  }

  // The same, whole: with the modifier flag and the time.
  std::vector<Press> wait_for_presses(std::size_t count,
                                      std::chrono::milliseconds timeout = std::chrono::seconds(3)) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [&] { return presses_.size() >= count; });
    return std::exchange(presses_, {});
  }

 private:
  KeyHook& hook_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Press> presses_;
  std::thread thread_;
};

}  // namespace quarnel::testing
