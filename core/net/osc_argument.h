#pragma once

#include <cstdint>
#include <variant>

namespace quarnel {

// What an OSC message carries beside its address: one int32 (type tag ",i"), one float32 (",f")
// or nothing (","). A value of a few bytes, so a cue hands it to its sender without allocating.
using OSCArgument = std::variant<std::int32_t, float, std::monostate>;

}  // namespace quarnel
