#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "core/log_fn.h"

namespace quarnel {

// The only key identities that ever leave a backend: the five selectable keys, and `other` for
// every remaining key, so nothing downstream can learn what else the user typed.
enum class Key { right, left, page_down, page_up, space, other };

// One key press as the focused application gets it: auto-repeat included, each repeat one press.
struct Press {
  Press(Key key, bool modifier_held = false,
        std::chrono::steady_clock::time_point time = std::chrono::steady_clock::now(),
        std::optional<bool> into_own_window = std::nullopt, std::uint32_t foreign_grab = 0)
      : key(key),
        modifier_held(modifier_held),
        time(time),
        into_own_window(into_own_window),
        foreign_grab(foreign_grab) {}

  Key key;
  // Shift, Ctrl, Alt, AltGr, Super, Meta or Hyper was held. Programs disagree on what a modified
  // key does (Shift+Right moves one presentation ten slides, another none), so such a press is
  // no cue: a clicker sends plain keys. Caps Lock and Num Lock are locks, not modifiers.
  bool modifier_held;
  // When the system says the key went down, on this process's monotonic clock, so that a press
  // that reaches the program late (a stalled system) can be told from a fresh one.
  std::chrono::steady_clock::time_point time;
  // Whether the key went into the program's own window (its form, or a list or menu of it
  // popped up over it), as the system decided when it delivered the key; none when the hook
  // cannot tell, and the window's own focus decides.
  std::optional<bool> into_own_window;
  // Not 0 when the system said that another program's keyboard grab took the key from the
  // program's own window (a launcher popping up over it): the key reached neither the window nor
  // the slides. The same number for every key of one grab, another for the next grab.
  std::uint32_t foreign_grab;
};

class HookError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A system-wide keyboard observer. It never swallows keys: the focused application gets them all.
class KeyHook {
 public:
  using Callback = std::function<void(const Press&)>;

  virtual ~KeyHook() = default;

  // Installs the hook and reports every key press to `on_press` until stop() is called.
  // `on_press` runs on the hook's thread and returns at once: it only hands the press over.
  // Throws HookError when no hook can be installed, or when it stops working, with the reason
  // for the user; run() may then be called again to install it afresh.
  virtual void run(const Callback& on_press) = 0;

  // Makes run() return, and every later run() return at once; callable from any thread, also
  // before run() has started.
  virtual void stop() = 0;

  // Where the hook tells the user about itself, for example that the system dropped it and it
  // was installed again. Set it before run(); it is called on the hook's threads. Without one,
  // such news goes nowhere.
  void set_notice(LogFn notice) { notice_ = std::move(notice); }

  // The program's own top-level window, as the platform names it (an X11 window, a Windows
  // HWND), 0 for none: a hook that can tell says of each press whether it went there. Callable
  // from any thread, at any time.
  void set_own_window(std::uintptr_t window) { own_window_ = window; }
  std::uintptr_t own_window() const { return own_window_; }

  // Called on the hook's thread each time run() has installed the hook and hears keys. Set it
  // before run().
  void set_on_listening(std::function<void()> on_listening) {
    on_listening_ = std::move(on_listening);
  }

 protected:
  void notify(const std::string& text, bool error) const {
    if (notice_) notice_(text, error);
  }

  void listening() const {
    if (on_listening_) on_listening_();
  }

 private:
  std::atomic<std::uintptr_t> own_window_ = 0;
  LogFn notice_;
  std::function<void()> on_listening_;
};

// The backend for this platform (chosen at build time) and, on Linux, for this session.
std::unique_ptr<KeyHook> make_platform_key_hook();

}  // namespace quarnel
