#include "core/host_syntax.h"

namespace quarnel {

namespace {

constexpr std::size_t MAX_LABEL = 63;
constexpr std::size_t MAX_NAME = 253;

bool is_ascii_letter_or_digit(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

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
