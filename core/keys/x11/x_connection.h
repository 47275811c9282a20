#pragma once

#include <functional>

typedef struct _XDisplay Display;

namespace quarnel {

// Calls `connect` until it succeeds, for about a second: a busy X server now and then refuses a
// new connection (reset, or "try again") and takes it a moment later. False when it never did.
bool connect_patiently(const std::function<bool()>& connect);

// A connection to the X display named by DISPLAY whose loss ends nothing but the connection.
// Xlib's answer to a lost connection (an X server or XWayland that went away) is a line on
// stderr and exit() from whichever thread noticed. For this connection the loss is only
// noted: Xlib calls then fail or return nothing, and check() turns the loss into a HookError.
class XConnection {
 public:
  XConnection();  // throws HookError when the display cannot be opened
  ~XConnection();

  XConnection(const XConnection&) = delete;
  XConnection& operator=(const XConnection&) = delete;

  Display* get() const { return display_; }

  // Throws HookError once the connection has been lost.
  void check() const;

  // The HookError for a lost connection, for a loss seen on the socket itself.
  [[noreturn]] static void throw_lost();

 private:
  static void on_lost(Display* display, void* self);

  Display* display_;
  bool lost_ = false;  // set by Xlib on the thread that uses the connection
};

}  // namespace quarnel
