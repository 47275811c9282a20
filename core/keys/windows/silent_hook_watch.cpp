#include "core/keys/windows/silent_hook_watch.h"

#include <utility>

namespace quarnel {

bool SilentHookWatch::hook_went_silent(const Sample& now) {
  const std::optional<Sample> before = std::exchange(previous_, now);
  if (!before) return false;

  if (now.hook_calls != before->hook_calls) {
    silent_rounds_ = 0;
    reinstalled_in_this_spell_ = false;
    return false;
  }
  // No key went by: nothing the hook could have missed, whatever the mouse did.
  if (now.keyboard_events == before->keyboard_events) return false;

  if (++silent_rounds_ < SILENT_ROUNDS || reinstalled_in_this_spell_) return false;
  silent_rounds_ = 0;
  reinstalled_in_this_spell_ = true;
  return true;
}

}  // namespace quarnel
