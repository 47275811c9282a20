#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace quarnel::testing {

// Waits until `done` holds, looking again every 20 ms; false when it does not within `deadline`.
inline bool eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace quarnel::testing
