#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "core/press/key_listener.h"

namespace quarnel::testing {

struct LogLine {
  std::string text;
  bool error = false;
  std::thread::id thread{};

  // Failures carry the platform's wording after a fixed start: compare that start only.
  bool matches(const LogLine& expected) const {
    return error == expected.error && text.starts_with(expected.text);
  }
};

inline std::ostream& operator<<(std::ostream& out, const LogLine& line) {
  return out << (line.error ? "[error] " : "") << line.text;
}

// Collects what the core logs, from any thread.
class LogRecorder {
 public:
  LogFn log() {
    return [this](const std::string& text, bool error) {
      std::lock_guard lock(mutex_);
      lines_.push_back({text, error, std::this_thread::get_id()});
      changed_.notify_all();
    };
  }

  std::vector<LogLine> wait_for(std::size_t count,
                                std::chrono::milliseconds timeout = std::chrono::seconds(3)) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [&] { return lines_.size() >= count; });
    return lines_;
  }

  std::vector<LogLine> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<LogLine> lines_;
};

}  // namespace quarnel::testing
