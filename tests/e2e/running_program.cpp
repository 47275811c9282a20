#include <gtest/gtest.h>

#include "tests/e2e/running_program.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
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

std::optional<unsigned long> window_pid(Display* display, Window window) {
  const Atom net_wm_pid = XInternAtom(display, "_NET_WM_PID", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, remaining = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, net_wm_pid, 0, 1, False, XA_CARDINAL, &type, &format,
                         &count, &remaining, &data) != Success ||
      !data)
    return std::nullopt;
  const unsigned long pid = count == 1 ? *reinterpret_cast<unsigned long*>(data) : 0;
  XFree(data);
  return pid;
}

// The program's windows come and go while the test looks them over; Xlib's default handler
// would end the test at the first window that vanished between two requests.
int ignore_x_errors(Display*, XErrorEvent*) { return 0; }

}  // namespace

RunningProgram::RunningProgram(const std::filesystem::path& folder)
    : display_(XOpenDisplay(nullptr)), console_(folder / "console.txt") {
  if (!display_) throw std::runtime_error("no X display for the test");
  XSetErrorHandler(ignore_x_errors);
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
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count);
    for (unsigned int i = 0; i < count && !window_; ++i) {
      XWindowAttributes attributes;
      if (XGetWindowAttributes(display_, children[i], &attributes) &&
          attributes.map_state == IsViewable &&
          window_pid(display_, children[i]) == static_cast<unsigned long>(pid_))
        window_ = children[i];
    }
    if (children) XFree(children);
    if (window_) return window_;
    std::this_thread::sleep_for(20ms);
  }
  return 0;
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

long RunningProgram::resident_kib() const {
  std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  return -1;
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

void press_key(Display* display, unsigned long keysym) {
  const KeyCode keycode = XKeysymToKeycode(display, keysym);
  XTestFakeKeyEvent(display, keycode, True, 0);
  XTestFakeKeyEvent(display, keycode, False, 0);
  XFlush(display);
}

}  // namespace quarnel::testing
