#include "tests/support/x_process.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <poll.h>
#include <sys/socket.h>

#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

namespace quarnel::testing {

Display* open_test_display() {
  for (int attempt = 0; attempt < 20; ++attempt) {
    if (Display* display = XOpenDisplay(nullptr)) {
      // A test may end its X server under its own connections: Xlib's answer to the loss, a
      // line and exit(), would end the whole test program. Calls on a lost connection fail
      // instead.
      XSetIOErrorHandler([](Display*) { return 0; });
      XSetIOErrorExitHandler(
          display, [](Display*, void*) {}, nullptr);
      return display;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  throw std::runtime_error("no X display for the test");
}

namespace {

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

// The program's windows come and go while they are looked over; Xlib's default handler would
// end the caller at the first window that vanished between two requests.
int ignore_x_errors(Display*, XErrorEvent*) { return 0; }

}  // namespace

namespace {

// A window manager reparents each top-level window into a frame of its own, and a frame has no
// _NET_WM_PID: below a window that is not the process's, its children are looked at, as deep as
// frames nest (a client, its frame, and a decoration's window around it).
constexpr int FRAME_DEPTH = 3;

void add_mapped_windows_of(Display* display, Window window, unsigned long pid, int depth,
                           std::vector<Window>& found) {
  Window root = 0, parent = 0, *children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(display, window, &root, &parent, &children, &count)) return;
  for (unsigned int i = 0; i < count; ++i) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, children[i], &attributes) ||
        attributes.map_state != IsViewable)
      continue;
    if (window_pid(display, children[i]) == pid)
      found.push_back(children[i]);
    else if (depth > 1)
      add_mapped_windows_of(display, children[i], pid, depth - 1, found);
  }
  if (children) XFree(children);
}

}  // namespace

std::vector<Window> mapped_windows_of(Display* display, pid_t pid) {
  XSetErrorHandler(ignore_x_errors);
  std::vector<Window> found;
  add_mapped_windows_of(display, DefaultRootWindow(display), static_cast<unsigned long>(pid),
                        FRAME_DEPTH, found);
  return found;
}

Window wait_for_window_of(Display* display, pid_t pid, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (const std::vector<Window> windows = mapped_windows_of(display, pid); !windows.empty())
      return windows.front();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return 0;
}

void request_close(Display* display, Window window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, window, False, NoEventMask, &event);
  XFlush(display);
}

bool wait_until_keys_are_heard(Display* display, std::chrono::milliseconds timeout) {
  const auto give_up = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    XWindowAttributes root{};
    if (XGetWindowAttributes(display, DefaultRootWindow(display), &root) &&
        (root.all_event_masks & KeyPressMask))
      return true;
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void press_key(Display* display, unsigned long keysym) {
  const KeyCode keycode = XKeysymToKeycode(display, keysym);
  XTestFakeKeyEvent(display, keycode, True, 0);
  XTestFakeKeyEvent(display, keycode, False, 0);
  XFlush(display);
}

std::optional<std::chrono::milliseconds> ping_window(Window window,
                                                     std::chrono::milliseconds timeout) {
  // A connection of its own: the answer goes to the root window, whose events it selects.
  Display* display = open_test_display();
  const Window root = DefaultRootWindow(display);
  const Atom ping = XInternAtom(display, "_NET_WM_PING", False);
  XSelectInput(display, root, StructureNotifyMask);  // Qt answers with this mask

  static long serial = 0;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(ping);
  event.xclient.data.l[1] = CurrentTime;
  event.xclient.data.l[2] = static_cast<long>(window);
  event.xclient.data.l[3] = ++serial;  // sent back unchanged: tells this answer from older ones
  const auto sent = std::chrono::steady_clock::now();
  XSendEvent(display, window, False, NoEventMask, &event);
  XFlush(display);

  std::optional<std::chrono::milliseconds> answered;
  const auto deadline = sent + timeout;
  while (!answered && std::chrono::steady_clock::now() < deadline) {
    while (XPending(display)) {
      XNextEvent(display, &event);
      if (event.type == ClientMessage && event.xclient.data.l[0] == static_cast<long>(ping) &&
          event.xclient.data.l[3] == serial)
        answered = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - sent);
    }
    pollfd connection{ConnectionNumber(display), POLLIN, 0};
    if (!answered) poll(&connection, 1, 5);
  }
  XCloseDisplay(display);
  return answered;
}

pid_t x_server_pid(Display* display) {
  ucred peer{};
  socklen_t size = sizeof peer;
  if (getsockopt(ConnectionNumber(display), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 ||
      peer.pid <= 0)
    return -1;
  return peer.pid;
}

std::string window_title(Display* display, Window window) {
  char* name = nullptr;
  if (!XFetchName(display, window, &name) || !name) return "";
  std::string title = name;
  XFree(name);
  return title;
}

long resident_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  return -1;
}

}  // namespace quarnel::testing
