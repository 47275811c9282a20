// Any bytes as a settings file: a clean ConfigError or a record that survives a save unchanged,
// and no error text that quotes more than a readable part of a value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/settings/config.h"
#include "core/settings/port.h"
#include "core/settings/settings.h"
#include "core/shown_text.h"

namespace {

// A value quoted whole would reach the window's log, which lays each line out on its own thread:
// one cut value (four bytes a character at most) and the words around it.
void check_error_text(const std::string& text) {
  if (text.size() > 4 * quarnel::MAX_SHOWN_CHARACTERS + 200) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quarnel;
  Config cfg;
  try {
    cfg = parse_config(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const ConfigError& e) {
    check_error_text(e.what());
    return 0;
  }
  // What the program writes it must read back as the same record.
  if (parse_config(config_text(cfg)) != cfg) std::abort();
  // Every use of the record goes through these; they may refuse, never crash.
  for (const char* key : REQUIRED_KEYS) {
    try {
      required_text(cfg, key);
    } catch (const ConfigError& e) {
      check_error_text(e.what());
    }
  }
  try {
    port_from_config(required(cfg, "port"));
  } catch (const ConfigError& e) {
    check_error_text(e.what());
  }
  std::vector<std::string> problems;
  with_usable_keys(cfg, problems);
  for (const std::string& problem : problems) check_error_text(problem);
  try {
    toggle_mode(cfg);
  } catch (const ConfigError& e) {
    check_error_text(e.what());
  }
  // The one value every reader takes, entries of every shape included: never an exception.
  const Settings settings = settings_from_record(cfg);
  if (settings.destinations.empty() || settings.destinations.size() > MAX_DESTINATIONS)
    std::abort();
  return 0;
}
