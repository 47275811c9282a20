#include "core/settings/port.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "core/shown_text.h"

namespace quarnel {

namespace {

// `quoted` is the value as the user wrote it, already cut to a readable length.
[[noreturn]] void reject(const std::string& quoted) {
  throw ConfigError("porta non valida: " + quoted + " non è un numero intero");
}

[[noreturn]] void out_of_range(const std::string& quoted) {
  throw ConfigError("porta non valida: " + quoted + " è fuori intervallo");
}

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

}  // namespace

int port_from_text(std::string_view text) {
  const std::string quoted = "\"" + shown(text) + "\"";
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  // from_chars takes a leading minus but not a plus.
  if (text.starts_with('+') && !text.starts_with("+-")) text.remove_prefix(1);

  int port = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (error == std::errc::result_out_of_range) out_of_range(quoted);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) reject(quoted);
  return port;
}

int port_from_config(const Config& value) {
  if (value.is_string()) return port_from_text(value.get_ref<const std::string&>());
  if (value.is_number_unsigned()) {
    if (value.get<unsigned long long>() > std::numeric_limits<int>::max())
      out_of_range(shown_value(value));
    return value.get<int>();
  }
  if (value.is_number_integer()) {
    const long long number = value.get<long long>();
    if (number < std::numeric_limits<int>::min() || number > std::numeric_limits<int>::max())
      out_of_range(shown_value(value));
    return static_cast<int>(number);
  }
  if (value.is_number_float()) {
    const double number = value.get<double>();
    if (number != std::trunc(number)) reject(shown_value(value));
    if (number < std::numeric_limits<int>::min() || number > std::numeric_limits<int>::max())
      out_of_range(shown_value(value));
    return static_cast<int>(number);
  }
  reject(shown_value(value));
}

std::optional<std::string> port_range_problem(int port) {
  if (port >= 1 && port <= 65535) return std::nullopt;
  return "porta " + std::to_string(port) + " fuori intervallo (1-65535)";
}

std::string port_field_text(const Config& value) {
  return value.is_string() ? value.get<std::string>() : std::to_string(port_from_config(value));
}

}  // namespace quarnel
