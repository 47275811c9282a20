// Any text in the port field: a clean ConfigError or a number that reads back as itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/settings/port.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quarnel;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  int port = 0;
  try {
    port = port_from_text(text);
  } catch (const ConfigError&) {
    return 0;
  }
  if (port_from_text(std::to_string(port)) != port) std::abort();
  if (text.find_first_of("0123456789") == std::string_view::npos) std::abort();
  return 0;
}
