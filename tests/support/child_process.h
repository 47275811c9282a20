#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quarnel::testing {

// A program started with `arguments` (the first names it, looked up in PATH) in `folder`, with
// this process's environment changed by `environment` ("NAME=value" sets, a bare "NAME" removes)
// and its console output written to `output`. Killed when dropped while still running.
class ChildProcess {
 public:
  ChildProcess(const std::vector<std::string>& arguments, const std::filesystem::path& folder,
               const std::filesystem::path& output,
               const std::vector<std::string>& environment = {});
  ~ChildProcess();

  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }

  // The exit status (128 + signal when killed), or none while it still runs after `timeout`.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout);

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

}  // namespace quarnel::testing
