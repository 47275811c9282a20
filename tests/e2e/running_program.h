#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/e2e/quiet_console.h"
#include "tests/support/child_process.h"
#include "tests/support/x_process.h"

namespace quarnel::testing {

// The built osc_quarnel, started in a folder of the test's choosing on the current DISPLAY, with
// its console output captured to a file (`console_name` in that folder); through `wrapper` (a
// command that ends by executing its last argument) when one is given.
class RunningProgram {
 public:
  explicit RunningProgram(const std::filesystem::path& folder,
                          const std::string& console_name = "console.txt",
                          const std::vector<std::string>& wrapper = {});
  ~RunningProgram();

  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  // Waits until the program's window is mapped; 0 when it never is.
  Window wait_for_window(std::chrono::milliseconds timeout = std::chrono::seconds(10));

  // Waits until the program's key hook hears the keys of the display; false when that never
  // happens within the deadline.
  bool wait_until_listening();

  // What the window manager's close button does: WM_DELETE_WINDOW to the window.
  void request_close();

  // The exit status, or none while it is still running after `timeout`.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout) {
    return child_.wait_exit(timeout);
  }

  std::string console_output() const;

  Display* display() const { return display_; }
  pid_t pid() const { return child_.pid(); }

 private:
  Display* display_;
  std::filesystem::path folder_;
  std::filesystem::path console_;
  ChildProcess child_;
  Window window_ = 0;
};

inline void expect_quiet_console(const RunningProgram& program) {
  expect_quiet_console(program.console_output());
}

// Closes the window as the window manager would, and checks a prompt, clean exit.
inline void close_and_expect_clean_exit(RunningProgram& program) {
  program.request_close();
  EXPECT_EQ(program.wait_exit(CLOSE_LIMIT), 0);
  expect_quiet_console(program);
}

}  // namespace quarnel::testing
