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
// trace is input that the system saw and the hook did not. The system's last-input time also
// moves with the mouse, so a round in which the cursor moved proves nothing either way.
class SilentHookWatch {
 public:
  // What is sampled at each round, a few seconds apart.
  struct Sample {
    std::uint32_t last_input_tick = 0;  // when the system last saw input of any kind
    std::uint64_t hook_calls = 0;       // how often the hook has been called so far
    long cursor_x = 0;
    long cursor_y = 0;
  };

  // How many rounds in a row of input without the hook or the mouse count as a dropped hook.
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
