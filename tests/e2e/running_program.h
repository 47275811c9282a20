#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "tests/support/x_process.h"

namespace quarnel::testing {

// The built osc_quarnel, started in a folder of the test's choosing on the current DISPLAY, with
// its console output captured to a file.
class RunningProgram {
 public:
  explicit RunningProgram(const std::filesystem::path& folder);
  ~RunningProgram();  // kills the program if it is still running

  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  // Waits until the program's window is mapped; 0 when it never is.
  Window wait_for_window(std::chrono::milliseconds timeout = std::chrono::seconds(10));

  // What the window manager's close button does: WM_DELETE_WINDOW to the window.
  void request_close();

  // The exit status, or none while it is still running after `timeout`.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout);

  std::string console_output() const;

  Display* display() const { return display_; }
  pid_t pid() const { return pid_; }

 private:
  Display* display_;
  pid_t pid_ = -1;
  Window window_ = 0;
  std::filesystem::path console_;
  std::optional<int> status_;
};

// A release build prints nothing at all; a debug build may pass Qt's warnings through, but
// never a sanitizer's report.
void expect_quiet_console(const RunningProgram& program);

}  // namespace quarnel::testing
