#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/net/osc_argument.h"

namespace quarnel {

// One message out: an OSC address with its argument (or none), to the sender's destination.
using SendFn = std::function<void(const std::string& address, OSCArgument argument)>;

// Opens a sender for an IPv4 address (network byte order) and port, throwing with a reason a
// user can read when it cannot. Names never come here: the resolver has looked them up. The key
// listener is handed one instead of knowing the OSC library: the program hands it the OSC sender
// (open_osc_sender), a test may hand it a recorder.
using OpenSenderFn = std::function<SendFn(std::uint32_t address, int port)>;

}  // namespace quarnel
