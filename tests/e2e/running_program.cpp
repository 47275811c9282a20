#include <gtest/gtest.h>

#include "tests/e2e/running_program.h"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tests/support/temp_dir.h"

namespace quarnel::testing {

namespace {

using namespace std::chrono_literals;

}  // namespace

RunningProgram::RunningProgram(const std::filesystem::path& folder)
    : display_(XOpenDisplay(nullptr)), console_(folder / "console.txt") {
  if (!display_) throw std::runtime_error("no X display for the test");
  pid_ = fork();
  if (pid_ == 0) {
    const int console = open(console_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(console, STDOUT_FILENO);
    dup2(console, STDERR_FILENO);
    if (chdir(folder.c_str()) != 0) _exit(126);
    execl(OSC_QUARNEL_BINARY, OSC_QUARNEL_BINARY, static_cast<char*>(nullptr));
    _exit(127);
  }
}

RunningProgram::~RunningProgram() {
  if (!status_ && pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  XCloseDisplay(display_);
}

Window RunningProgram::wait_for_window(std::chrono::milliseconds timeout) {
  if (!window_) window_ = wait_for_window_of(display_, pid_, timeout);
  return window_;
}

void RunningProgram::request_close() {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window_;
  event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display_, window_, False, NoEventMask, &event);
  XFlush(display_);
}

std::optional<int> RunningProgram::wait_exit(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!status_) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_)
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    else if (std::chrono::steady_clock::now() >= deadline)
      break;
    else
      std::this_thread::sleep_for(5ms);
  }
  return status_;
}

std::string RunningProgram::console_output() const { return read_text(console_); }

void expect_quiet_console(const RunningProgram& program) {
  const std::string console = program.console_output();
#ifdef NDEBUG
  EXPECT_EQ(console, "");
#else
  EXPECT_EQ(console.find("Sanitizer"), std::string::npos) << console;
  EXPECT_EQ(console.find("runtime error"), std::string::npos) << console;
#endif
}

}  // namespace quarnel::testing
