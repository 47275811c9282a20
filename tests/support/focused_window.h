#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <vector>

#include "tests/support/x_process.h"

namespace quarnel::testing {

// An ordinary X client that takes the focus and records the key presses it receives, standing in
// for the presentation program that must still get every key.
class FocusedWindow {
 public:
  FocusedWindow() : display_(open_test_display()) {
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 600, 0, 200, 100, 0, 0, 0);
    XSelectInput(display_, window_, KeyPressMask | FocusChangeMask);
    XMapRaised(display_, window_);
    XSync(display_, False);
    take_focus();
  }
  ~FocusedWindow() { XCloseDisplay(display_); }

  FocusedWindow(const FocusedWindow&) = delete;
  FocusedWindow& operator=(const FocusedWindow&) = delete;

  Window window() const { return window_; }
  // The client's connection, for windows of the same client (a list or menu it pops up).
  Display* display() const { return display_; }

  void take_focus() {
    XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
    XSync(display_, False);
  }

  // The keysyms of the presses received since the last call.
  std::vector<KeySym> keys_received() {
    std::vector<KeySym> keys;
    XSync(display_, False);
    while (XPending(display_)) {
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type == KeyPress) keys.push_back(XLookupKeysym(&event.xkey, 0));
    }
    return keys;
  }

 private:
  Display* display_;
  Window window_;
};

}  // namespace quarnel::testing
