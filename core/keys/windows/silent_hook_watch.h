#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "core/log_fn.h"

namespace quarnel {

// Tells a keyboard hook that the system has dropped from one that just has nothing to hear.
// Windows removes a low-level hook without a word when it once answers too slowly; the only
// trace is keyboard input that the system delivered and the hook did not hear. So the watch
// counts key events apart from the hook (raw input) and compares. The system's last-input time
// would not do: it also moves with the mouse, a wheel turn and a click included.
class SilentHookWatch {
 public:
  // What is sampled at each round, a few seconds apart.
  struct Sample {
    std::uint64_t keyboard_events = 0;  // key events the system delivered, counted apart
    std::uint64_t hook_calls = 0;       // how often the hook has been called so far
  };

  // How many rounds in a row of keyboard input without the hook count as a dropped hook.
  static constexpr int SILENT_ROUNDS = 3;

  // True when the hook should be installed again. Once per silent spell: a hook that stays
  // silent afterwards (say, while an elevated window, which it may not watch, has the focus)
  // is not reinstalled again and again.
  bool hook_went_silent(const Sample& now);

 private:
  std::optional<Sample> previous_;
  int silent_rounds_ = 0;
  bool reinstalled_in_this_spell_ = false;
};

// Puts a hook from `install` in place of `hook`, which went silent, and says how it went. The new
// hook goes in before the old handle is let go, so no key slips between them; if it cannot, the
// old one, which may yet be alive, is kept. A silent hook is no error in itself (an elevated
// window legitimately starves it), so only a reinstall that failed is reported as one.
template <class Handle, class Install>
void replace_silent_hook(Handle& hook, const Install& install, const LogFn& notice) {
  try {
    Handle fresh = install();
    hook = std::move(fresh);
    notice("L'hook di tastiera non riceveva più tasti mentre si digitava: reinstallato.", false);
  } catch (const std::exception& e) {
    notice(std::string("L'hook di tastiera non riceve più tasti: ") + e.what(), true);
  }
}

}  // namespace quarnel
