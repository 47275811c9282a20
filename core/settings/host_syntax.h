#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quarnel {

// Why `host` can never name a destination, in a few Italian words ("contiene uno spazio"), or
// none when it is an IPv4 address written in full (four numbers from 0 to 255) or a host name a
// name server could answer for: labels of ASCII letters, digits and "-" between dots, each 1 to
// 63 characters, not beginning or ending with "-". Digits and dots alone are an address, never
// a name. Whether the name resolves is not asked: the machine may simply be off now.
// This one check serves every host the program meets: `ip`, each of `also_send_to`, the form's
// field.
std::optional<std::string> host_syntax_problem(std::string_view host);

// The IPv4 address `host` is written as, in network byte order, when it is one written in full
// (four decimal numbers from 0 to 255 without leading zeros, as inet_pton reads them); none for
// anything else, a host name included. The system's own reading is laxer ("127.1", and octal
// for "010"), so only this one decides what is numeric.
std::optional<std::uint32_t> ipv4_address(std::string_view host);

// An address as dotted text, for the log and for a sender's record.
std::string ipv4_text(std::uint32_t address);

}  // namespace quarnel
