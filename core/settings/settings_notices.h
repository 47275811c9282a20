#pragma once

#include <string>
#include <vector>

#include "core/settings/config.h"

namespace quarnel {

// Settings that are accepted and stored but leave a cue dead or unreliable, each as one Italian
// line naming the setting and what follows from it:
// - `next_key` or `prev_key` that is none of the five key names: that direction never fires;
// - the same key for both: NEXT wins and PREV never fires;
// - an address that many receivers drop (empty, no leading "/", a space, "#" or ",") or read
//   as a pattern (OSC's "*?[]{}"), which fires several cues or none;
// - an address with a hidden character (hidden_characters.h), which goes out other than it
//   reads; a NUL, which would end it early, keeps its direction from firing at all;
// - an entry of `also_send_to` that can never be a destination, or repeats one (it gets each
//   cue once), and an `also_send_to` that is no list of texts.
// Values are quoted cut to a readable length, with hidden characters escaped.
// Values of the wrong JSON type for an address are left to the checks of the file itself.
std::vector<std::string> settings_notices(const Config& cfg);

}  // namespace quarnel
