#pragma once

#include <stdexcept>
#include <string>

namespace quarnel {

class ResolveError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The first IPv4 address the system finds for the host name `host`, as dotted text. IPv4 only, as
// the OSC sender sends. Blocks for as long as the name server takes; throws ResolveError with the
// system's reason, or with why `host` can be no host name (host_syntax_problem) without asking.
std::string lookup_ipv4(const std::string& host);

#ifdef _WIN32
// WSAStartup, once for the process: Windows answers lookups and opens sockets only after it.
void start_winsock();
#endif

}  // namespace quarnel
