#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/settings/config.h"

namespace quarnel {

// One message out: an OSC address with one integer argument. A sender serves one use (a press,
// the start-up probe) and is dropped after it.
using SendFn = std::function<void(const std::string& address, std::int32_t value)>;

// Opens a sender for a record's destination, throwing with a reason a user can read when it
// cannot. The key listener is handed one instead of knowing the OSC library: the program hands
// it the OSC sender (open_osc_sender), a test may hand it a recorder.
using OpenSenderFn = std::function<SendFn(const Config& cfg)>;

}  // namespace quarnel
