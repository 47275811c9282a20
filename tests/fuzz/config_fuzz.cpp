// Any bytes as a settings file: a clean ConfigError or a record that survives a save unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/config.h"
#include "core/port.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quarnel;
  Config cfg;
  try {
    cfg = parse_config(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const ConfigError&) {
    return 0;
  }
  // What the program writes it must read back as the same record.
  if (parse_config(config_text(cfg)) != cfg) std::abort();
  // Every use of the record goes through these; they may refuse, never crash.
  for (const char* key : REQUIRED_KEYS) {
    try {
      required_text(cfg, key);
    } catch (const ConfigError&) {
    }
  }
  try {
    port_from_config(required(cfg, "port"));
  } catch (const ConfigError&) {
  }
  toggle_mode(cfg);
  return 0;
}
