#include <gtest/gtest.h>

#include "tests/e2e/running_program.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <stdexcept>

#include "tests/support/temp_dir.h"

namespace quarnel::testing {

namespace {

std::vector<std::string> command_line(std::vector<std::string> wrapper) {
  wrapper.push_back(OSC_QUARNEL_BINARY);
  return wrapper;
}

}  // namespace

RunningProgram::RunningProgram(const std::filesystem::path& folder, const std::string& console_name,
                               const std::vector<std::string>& wrapper)
    : display_(open_test_display()),
      folder_(folder),
      console_(folder / console_name),
      child_(command_line(wrapper), folder, console_) {}

RunningProgram::~RunningProgram() { XCloseDisplay(display_); }

bool RunningProgram::wait_until_listening() { return wait_until_keys_are_heard(display_); }

Window RunningProgram::wait_for_window(std::chrono::milliseconds timeout) {
  if (!window_) window_ = wait_for_window_of(display_, pid(), timeout);
  return window_;
}

void RunningProgram::request_close() { testing::request_close(display_, window_); }

std::string RunningProgram::console_output() const { return read_text(console_); }

}  // namespace quarnel::testing
