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
  const bool cursor_moved = now.cursor_x != before->cursor_x || now.cursor_y != before->cursor_y;
  if (cursor_moved) {
    silent_rounds_ = 0;
    return false;
  }
  if (now.last_input_tick == before->last_input_tick) return false;

  if (++silent_rounds_ < SILENT_ROUNDS || reinstalled_in_this_spell_) return false;
  silent_rounds_ = 0;
  reinstalled_in_this_spell_ = true;
  return true;
}

}  // namespace quarnel
