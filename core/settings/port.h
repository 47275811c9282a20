#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/settings/config.h"

namespace quarnel {

// The one conversion every use of `port` shares. Accepts an optionally signed decimal number with
// surrounding white space; throws ConfigError naming the offending text otherwise. The range is
// not checked here: that is the sender's business.
int port_from_text(std::string_view text);

// A stored `port`: an integer as it is, a number without a fraction, or text as above.
int port_from_config(const Config& value);

// Why `port` is no port a datagram can go to ("porta 70000 fuori intervallo (1-65535)"), or
// none. A socket address would take port 70000 as 4464 without a word, and port 0 is no
// destination.
std::optional<std::string> port_range_problem(int port);

// How the form shows a stored `port` that port_from_config takes: text unchanged, a number as
// the whole number it is (1e3 as 1000, not 1000.0, which the form's own check would refuse).
std::string port_field_text(const Config& value);

}  // namespace quarnel
