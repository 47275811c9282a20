#pragma once

#include <chrono>
#include <filesystem>
#include <optional>

#include "tests/support/child_process.h"
#include "tests/support/x_process.h"  // Display and Window, without the X headers

namespace quarnel::testing {

// Where the server's keyboard focus is now.
Window input_focus(Display* display);

// openbox on the test's display for the life of the object, with its default settings.
class WindowManager {
 public:
  explicit WindowManager(const std::filesystem::path& folder);
  // Ended, and gone from the screen, so the next case's window manager is not taken for it.
  ~WindowManager();

  WindowManager(const WindowManager&) = delete;
  WindowManager& operator=(const WindowManager&) = delete;

  // True once this window manager manages the screen: it owns the screen's WM_S0 selection,
  // which a window manager that ended has let go with its connection.
  bool wait_until_managing();

 private:
  unsigned long manager() const;  // the atom of the screen's WM_S0

  Display* display_;
  std::optional<ChildProcess> openbox_;
};

// The presentation program: an ordinary client that the window manager gives the focus, as a
// click on it would, and that records the keys it gets.
class Slides {
 public:
  Slides();
  ~Slides();

  Slides(const Slides&) = delete;
  Slides& operator=(const Slides&) = delete;

  Window window() const { return window_; }

  // Asks the window manager to activate the window (_NET_ACTIVE_WINDOW) and waits for the focus.
  bool take_focus();

  // Whether a press of `keysym` arrives within `deadline`; other keys are passed over.
  bool receives(unsigned long keysym,
                std::chrono::milliseconds deadline = std::chrono::seconds(10));

  // Forgets the keys received so far.
  void drain();

 private:
  Display* display_;
  Window window_ = 0;
};

}  // namespace quarnel::testing
