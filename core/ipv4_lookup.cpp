#include "core/ipv4_lookup.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <memory>

#include "core/error_text.h"

namespace quarnel {

namespace {

#ifdef _WIN32
// Windows answers getaddrinfo only after WSAStartup; liblo makes the same call for itself.
void start_winsock() {
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  (void)started;
}
#else
void start_winsock() {}
#endif

using AddressList = std::unique_ptr<addrinfo, decltype(&freeaddrinfo)>;

// getaddrinfo for IPv4 datagram addresses; the error code, with `found` set on success.
int find_ipv4(const std::string& host, int flags, AddressList& found) {
  start_winsock();
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_flags = flags;
  addrinfo* list = nullptr;
  const int status = getaddrinfo(host.c_str(), nullptr, &hints, &list);
  if (status == 0) found.reset(list);
  return status;
}

}  // namespace

bool is_numeric_ipv4(const std::string& host) {
  AddressList found(nullptr, freeaddrinfo);
  return !host.empty() && find_ipv4(host, AI_NUMERICHOST, found) == 0;
}

std::string lookup_ipv4(const std::string& host) {
  AddressList found(nullptr, freeaddrinfo);
  const int status = find_ipv4(host, 0, found);
#ifdef EAI_SYSTEM
  if (status == EAI_SYSTEM) throw ResolveError(errno_text());
#endif
  if (status != 0) throw ResolveError(gai_strerror(status));
  char text[INET_ADDRSTRLEN] = {};
  const auto* address = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
  if (!inet_ntop(AF_INET, &address->sin_addr, text, sizeof text))
    throw ResolveError("indirizzo non leggibile per " + host);
  return text;
}

}  // namespace quarnel
