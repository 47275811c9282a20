#pragma once

#include <string>
#include <vector>

#include "core/config.h"

namespace quarnel {

// Settings that are accepted and stored but leave a cue dead or unreliable, each as one Italian
// line naming the setting and what follows from it:
// - `next_key` or `prev_key` that is none of the five key names: that direction never fires;
// - the same key for both: NEXT wins and PREV never fires;
// - an address that many receivers drop (empty, no leading "/", a space, "#" or ",") or read
//   as a pattern (OSC's "*?[]{}"), which fires several cues or none.
// Values of the wrong JSON type for an address are left to the checks of the file itself.
std::vector<std::string> settings_notices(const Config& cfg);

}  // namespace quarnel
