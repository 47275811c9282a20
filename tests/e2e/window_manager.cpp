#include "tests/e2e/window_manager.h"

#include <poll.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/listening.h"
#include "tests/support/x_process.h"

namespace quarnel::testing {

Window input_focus(Display* display) {
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(display, &focus, &revert);
  return focus;
}

WindowManager::WindowManager(const std::filesystem::path& folder)
    : display_(open_test_display()),
      openbox_(std::in_place, std::vector<std::string>{"openbox", "--sm-disable"}, folder,
               folder / "openbox.txt",
               std::vector<std::string>{"HOME=" + folder.string(),
                                        "XDG_CONFIG_HOME=" + (folder / "config").string(),
                                        "XDG_CACHE_HOME=" + (folder / "cache").string()}) {}

WindowManager::~WindowManager() {
  openbox_.reset();
  eventually([&] { return XGetSelectionOwner(display_, manager()) == None; });
  XCloseDisplay(display_);
}

bool WindowManager::wait_until_managing() {
  return eventually([&] { return XGetSelectionOwner(display_, manager()) != None; });
}

unsigned long WindowManager::manager() const { return XInternAtom(display_, "WM_S0", False); }

Slides::Slides() : display_(open_test_display()) {
  window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 600, 0, 300, 200, 0, 0, 0);
  XStoreName(display_, window_, "slides");
  XWMHints hints{};
  hints.flags = InputHint;
  hints.input = True;
  XSetWMHints(display_, window_, &hints);
  XSelectInput(display_, window_, KeyPressMask);
  XMapWindow(display_, window_);
  XSync(display_, False);
}

Slides::~Slides() { XCloseDisplay(display_); }

bool Slides::take_focus() {
  if (std::system(("xdotool windowactivate --sync " + std::to_string(window_)).c_str()) != 0)
    return false;
  return eventually([&] { return input_focus(display_) == window_; });
}

bool Slides::receives(unsigned long keysym, std::chrono::milliseconds deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    while (XPending(display_)) {
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type == KeyPress && XLookupKeysym(&event.xkey, 0) == keysym) return true;
    }
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd connection{ConnectionNumber(display_), POLLIN, 0};
    poll(&connection, 1, static_cast<int>(left.count()));
  }
}

void Slides::drain() {
  XSync(display_, False);
  while (XPending(display_)) {
    XEvent event;
    XNextEvent(display_, &event);
  }
}

}  // namespace quarnel::testing
