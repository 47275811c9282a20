#pragma once

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include <stdexcept>

#include "tests/support/x_process.h"

namespace quarnel::testing {

// The server's auto-repeat set as `xset r rate DELAY RATE` does, for as long as this lives; then
// what was there before.
class RepeatRate {
 public:
  RepeatRate(unsigned delay_ms, unsigned per_second) : display_(open_test_display()) {
    XAutoRepeatOn(display_);
    if (!XkbGetAutoRepeatRate(display_, XkbUseCoreKbd, &delay_ms_, &interval_ms_) ||
        !XkbSetAutoRepeatRate(display_, XkbUseCoreKbd, delay_ms, 1000 / per_second)) {
      XCloseDisplay(display_);
      throw std::runtime_error("the X server's auto-repeat cannot be set");
    }
    XSync(display_, False);
  }
  ~RepeatRate() {
    XkbSetAutoRepeatRate(display_, XkbUseCoreKbd, delay_ms_, interval_ms_);
    XCloseDisplay(display_);
  }

  RepeatRate(const RepeatRate&) = delete;
  RepeatRate& operator=(const RepeatRate&) = delete;

 private:
  Display* display_;
  unsigned delay_ms_ = 0, interval_ms_ = 0;
};

}  // namespace quarnel::testing
