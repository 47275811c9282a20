#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

typedef struct _XDisplay Display;

namespace quarnel::bench {

using Clock = std::chrono::system_clock;  // the clock of the receiver's arrival time stamps

// A child process started in `folder`, its output discarded; killed when dropped.
class Child {
 public:
  Child(const std::string& program, const std::filesystem::path& folder,
        const std::vector<std::string>& arguments = {});
  ~Child();
  pid_t pid() const { return pid_; }

  long resident_kib() const;
  double cpu_seconds() const;  // user + system time so far

 private:
  pid_t pid_;
};

// Waits until a window of process `pid` is mapped on `display`; false on timeout.
bool wait_for_window(Display* display, pid_t pid, std::chrono::milliseconds timeout);

// Presses and releases `keysym` through XTest; returns the time just before the press left.
Clock::time_point press(Display* display, unsigned long keysym);

struct Summary {
  double min, p50, p90, p99, max;
};
Summary summarise(std::vector<double> values);

std::filesystem::path make_temp_folder();

}  // namespace quarnel::bench
