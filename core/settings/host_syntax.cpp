#include "core/settings/host_syntax.h"

#include <cstring>

namespace quarnel {

namespace {

constexpr std::size_t MAX_LABEL = 63;
constexpr std::size_t MAX_NAME = 253;

bool is_ascii_letter_or_digit(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool all_digits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

std::string_view last_label(std::string_view host) {
  if (host.size() > 1 && host.back() == '.') host.remove_suffix(1);
  const auto dot = host.rfind('.');
  return dot == std::string_view::npos ? host : host.substr(dot + 1);
}

// Whether the C library's reading of numbers (inet_aton: one to four parts between dots, each
// decimal, octal with a leading 0, or hexadecimal after 0x) takes `host` for an address.
bool read_as_numeric(std::string_view host) {
  int parts = 0;
  for (std::size_t start = 0;; ++parts) {
    std::size_t end = host.find('.', start);
    if (end == std::string_view::npos) end = host.size();
    std::string_view part = host.substr(start, end - start);
    if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
      part.remove_prefix(2);
      if (part.find_first_not_of("0123456789abcdefABCDEF") != std::string_view::npos) return false;
    } else if (!all_digits(part)) {
      return false;
    }
    if (end == host.size()) return parts < 4;
    start = end + 1;
  }
}

}  // namespace

std::optional<std::uint32_t> ipv4_address(std::string_view host) {
  std::uint32_t address = 0;  // host byte order while it is read
  int parts = 0;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = host.find('.', start);
    if (end == std::string_view::npos) end = host.size();
    const std::string_view part = host.substr(start, end - start);
    if (part.empty() || part.size() > 3 || (part.size() > 1 && part.front() == '0'))
      return std::nullopt;
    unsigned value = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 255 || ++parts > 4) return std::nullopt;
    address = (address << 8) | value;
    if (end == host.size()) break;
    start = end + 1;
  }
  if (parts != 4) return std::nullopt;
  // Network byte order, as a socket address holds it, whatever this machine's own order.
  const unsigned char bytes[4] = {
      static_cast<unsigned char>(address >> 24), static_cast<unsigned char>(address >> 16),
      static_cast<unsigned char>(address >> 8), static_cast<unsigned char>(address)};
  std::uint32_t network = 0;
  std::memcpy(&network, bytes, sizeof network);
  return network;
}

std::string ipv4_text(std::uint32_t address) {
  unsigned char bytes[4];
  std::memcpy(bytes, &address, sizeof bytes);
  return std::to_string(bytes[0]) + "." + std::to_string(bytes[1]) + "." +
         std::to_string(bytes[2]) + "." + std::to_string(bytes[3]);
}

std::optional<std::string> host_syntax_problem(std::string_view host) {
  if (host.empty()) return "è vuoto";
  for (char c : host) {
    if (c == ' ' || c == '\t') return "contiene uno spazio";
    if (!is_ascii_letter_or_digit(c) && c != '-' && c != '.') {
      // A byte outside ASCII is part of a letter such as "à", which no name server takes as is.
      if (static_cast<unsigned char>(c) >= 0x80 || static_cast<unsigned char>(c) < 0x20)
        return "contiene caratteri diversi da lettere senza accento, cifre, \"-\" e \".\"";
      return std::string("contiene \"") + c + "\" (sono ammessi lettere, cifre, \"-\" e \".\")";
    }
  }
  // What the system reads as an IPv4 address is one only when written in full: it reads
  // "1.2.3" as 1.2.0.3, "010.0.0.1" in octal and "0x7f.1" in hexadecimal, and asks a name
  // server for "256.1.1.1". A name's last part is never digits alone (RFC 1123).
  if (read_as_numeric(host) || all_digits(last_label(host))) {
    if (ipv4_address(host)) return std::nullopt;
    return "sembra un indirizzo IPv4 ma non lo è: servono quattro numeri da 0 a 255 separati da "
           "punti";
  }
  // One final dot is the root of the name ("regia.local."), not an empty label.
  std::string_view name = host;
  if (name.size() > 1 && name.back() == '.') name.remove_suffix(1);
  if (name.size() > MAX_NAME) return "supera 253 caratteri";
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find('.', start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view label = name.substr(start, end - start);
    if (label.empty()) return "ha una parte vuota tra due punti";
    if (label.size() > MAX_LABEL) return "ha una parte tra i punti più lunga di 63 caratteri";
    if (label.front() == '-' || label.back() == '-')
      return "ha una parte che inizia o finisce con \"-\"";
    start = end + 1;
  }
  return std::nullopt;
}

}  // namespace quarnel
