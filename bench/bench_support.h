#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quarnel::bench {

using Clock = std::chrono::system_clock;  // the clock of the receiver's arrival time stamps

// A child process started in `folder`, its output discarded; killed when dropped.
class Child {
 public:
  Child(const std::string& program, const std::filesystem::path& folder,
        const std::vector<std::string>& arguments = {});
  ~Child();
  pid_t pid() const { return pid_; }

  double cpu_seconds() const;      // run time of its threads so far, ended ones included
  long peak_resident_kib() const;  // the most memory it has held resident (VmHWM); -1: unknown

 private:
  pid_t pid_;
};

struct Summary {
  double min, p50, p90, p99, max;
};
Summary summarise(std::vector<double> values);

std::filesystem::path make_temp_folder();

}  // namespace quarnel::bench
