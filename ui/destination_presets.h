#pragma once

#include <array>
#include <string_view>

#include "core/settings/destinations.h"

namespace quarnel {

// A row of "Altre destinazioni" filled for a receiver that speaks its own language: its port,
// its NEXT and PREV addresses (empty: the record's own) and what they carry. Each comes from the
// product's own OSC documentation; the README names the page, and what it could not confirm.
struct DestinationPreset {
  std::string_view label;  // in the form's menu
  int port;                // 0: the row keeps its own
  std::string_view next_message, prev_message;
  ValueKind value;
};

inline constexpr std::array<DestinationPreset, 5> DESTINATION_PRESETS{{
    // /go is the GO button and takes no argument: an argument would name another cue.
    {"QLab 5", 53000, "/go", "/playhead/previous", ValueKind::none},
    // A key's button edge is the float 1.0 (down) and 0.0 (up).
    {"ETC Eos", 8000, "/eos/key/go_0", "/eos/key/stop", ValueKind::floating},
    // Press and release in one message, without argument; page 1, row 0, columns 0 and 1.
    {"Bitfocus Companion", 12321, "/location/1/0/0/press", "/location/1/0/1/press",
     ValueKind::none},
    // A trigger wants its 1, then 0.
    {"Resolume", 7000, "/composition/connectnextcolumn", "/composition/connectprevcolumn",
     ValueKind::integer},
    // The record's own addresses, as the integer 1 then 0.
    {"Impulso semplice (int 1 e 0)", 0, "", "", ValueKind::integer},
}};

}  // namespace quarnel
