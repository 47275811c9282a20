#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>

namespace quarnel {

class ResolveError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The longest host name the name system knows (RFC 1035): anything longer is refused before a
// lookup, and before a sender stores it.
inline constexpr std::size_t MAX_HOST_NAME = 253;

// Why `host` cannot be a host name at all, or "" when it can (it may still be unknown).
std::string host_name_problem(const std::string& host);

// True when `host` is already an IPv4 address in any form the system reads as one ("10.0.0.5",
// "127.1"): such a text needs no name server and never waits.
bool is_numeric_ipv4(const std::string& host);

// The first IPv4 address the system finds for `host`, as dotted text. IPv4 only, as the OSC
// sender sends. Blocks for as long as the name server takes; throws ResolveError with the
// system's reason, or host_name_problem's.
std::string lookup_ipv4(const std::string& host);

#ifdef _WIN32
// WSAStartup, once for the process: Windows answers lookups and opens sockets only after it.
void start_winsock();
#endif

}  // namespace quarnel
