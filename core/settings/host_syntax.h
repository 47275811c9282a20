#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quarnel {

// Why `host` can never name a destination, in a few Italian words ("contiene uno spazio"), or
// none when it is an IPv4 address written in full (four numbers from 0 to 255) or a host name a
// name server could answer for: labels of ASCII letters, digits and "-" between dots, each 1 to
// 63 characters, not beginning or ending with "-". Digits and dots alone are an address, never
// a name. Whether the name resolves is not asked: the machine may simply be off now.
std::optional<std::string> host_syntax_problem(std::string_view host);

}  // namespace quarnel
