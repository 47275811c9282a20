#pragma once

#include <string>
#include <vector>

#include "core/settings/config.h"
#include "core/settings/destinations.h"

namespace quarnel {

// Settings that are accepted and stored but leave a cue dead or unreliable, each as one Italian
// line naming the setting and what follows from it:
// - `next_key` or `prev_key` that is none of the five key names: that direction never fires;
// - the same key for both: NEXT wins and PREV never fires;
// - an address that many receivers drop (empty, no leading "/", a space, "#" or ",") or read
//   as a pattern (OSC's "*?[]{}"), which fires several cues or none;
// - an address with a hidden character (hidden_characters.h), which goes out other than it
//   reads; a NUL, which would end it early, keeps its direction from firing at all;
// - each of `destination_problems`, what other_destinations() said of `also_send_to`;
// - an address of its own of one of `others` (the further destinations) that receivers drop,
//   read as a pattern or that hides a character, as for the record's own.
// Values are quoted cut to a readable length, with hidden characters escaped.
// Values of the wrong JSON type are left to the checks of the file itself.
std::vector<std::string> settings_notices(const Config& cfg,
                                          const std::vector<std::string>& destination_problems,
                                          const std::vector<Destination>& others = {});

// The line for the record's own destination, `main`, when it can never get a cue (a host or port
// no datagram can go to); empty when it can.
std::string main_destination_notice(const Config& cfg, const Destination& main);

}  // namespace quarnel
