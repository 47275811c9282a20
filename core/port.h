#pragma once

#include <string>
#include <string_view>

#include "core/config.h"

namespace quarnel {

// The one conversion every use of `port` shares. Accepts an optionally signed decimal number with
// surrounding white space; throws ConfigError naming the offending text otherwise. The range is
// not checked here: that is the sender's business.
int port_from_text(std::string_view text);

// A stored `port`: an integer as it is, a number without a fraction, or text as above.
int port_from_config(const Config& value);

}  // namespace quarnel
