#include "core/net/ipv4_lookup.h"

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
#include "core/settings/host_syntax.h"
#include "core/shown_text.h"

namespace quarnel {

namespace {

#ifdef _WIN32
// The wide-character calls: the host is UTF-8 in the program, and the ANSI ones would read it in
// the code page. Their errors are Windows error codes, worded by FormatMessageW: gai_strerror
// gives the code page's bytes, from a buffer that every thread shares.
using AddressInfo = ADDRINFOW;
using AddressList = std::unique_ptr<AddressInfo, decltype(&FreeAddrInfoW)>;
constexpr auto free_addresses = &FreeAddrInfoW;

std::wstring utf16(const std::string& host) {
  if (host.empty()) return {};
  const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, host.data(),
                                         static_cast<int>(host.size()), nullptr, 0);
  if (length == 0) return {};
  std::wstring result(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, host.data(), static_cast<int>(host.size()),
                      result.data(), length);
  return result;
}

int system_lookup(const std::string& host, const AddressInfo& hints, AddressInfo** list) {
  start_winsock();
  const std::wstring name = utf16(host);
  if (name.empty()) return WSAHOST_NOT_FOUND;  // not UTF-8: no name server could know it
  return GetAddrInfoW(name.c_str(), nullptr, &hints, list);
}

std::string lookup_error_text(int status) { return windows_error_text(status); }
#else
using AddressInfo = addrinfo;
using AddressList = std::unique_ptr<AddressInfo, decltype(&freeaddrinfo)>;
constexpr auto free_addresses = &freeaddrinfo;

int system_lookup(const std::string& host, const AddressInfo& hints, AddressInfo** list) {
  return getaddrinfo(host.c_str(), nullptr, &hints, list);
}

std::string lookup_error_text(int status) {
  return status == EAI_SYSTEM ? errno_text() : gai_strerror(status);
}
#endif

// The system's lookup for IPv4 datagram addresses; the error code, with `found` set on success.
int find_ipv4(const std::string& host, AddressList& found) {
  AddressInfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  AddressInfo* list = nullptr;
  const int status = system_lookup(host, hints, &list);
  if (status == 0) found.reset(list);
  return status;
}

}  // namespace

#ifdef _WIN32
void start_winsock() {
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  (void)started;
}
#endif

std::string lookup_ipv4(const std::string& host) {
  // The system would read "127.1" or "010.0.0.1" as addresses of its own making, and ask a name
  // server for a text no name server knows.
  if (auto problem = host_syntax_problem(host)) throw ResolveError("l'host " + *problem);
  if (ipv4_address(host)) return host;
  AddressList found(nullptr, free_addresses);
  if (const int status = find_ipv4(host, found); status != 0)
    throw ResolveError(lookup_error_text(status));
  char text[INET_ADDRSTRLEN] = {};
  const auto* address = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
  if (!inet_ntop(AF_INET, &address->sin_addr, text, sizeof text))
    throw ResolveError("indirizzo non leggibile per " + shown(host));
  return text;
}

}  // namespace quarnel
