#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace quarnel {

// The settings record keeps the file's key order and any keys the program does not know.
using Config = nlohmann::ordered_json;

// Resolved against the working directory at every access.
inline constexpr const char* CONFIG_FILE = "config.json";

extern const Config DEFAULT_CONFIG;

// The keys that every use of the record looks up directly; `toggle_mode` is optional.
inline constexpr std::array<const char*, 6> REQUIRED_KEYS{
    "ip", "port", "next_message", "prev_message", "next_key", "prev_key"};

struct KeyOption {
  std::string_view label;  // shown in the form
  std::string_view name;   // stored in the file
};

// Order matters: it is the combo boxes' list order, and position 0 is the fallback.
inline constexpr std::array<KeyOption, 5> KEY_OPTIONS{{
    {"Right Arrow", "right"},
    {"Left Arrow", "left"},
    {"Page Down", "page_down"},
    {"Page Up", "page_up"},
    {"Space", "space"},
}};

// Raised for anything the user can get wrong in the settings; what() is shown in the log.
class ConfigError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Objects and arrays nested deeper than this are refused: a settings file needs two or three
// levels, and every level costs a stack frame wherever a record is copied or written.
inline constexpr std::size_t MAX_NESTING = 64;

// Reads CONFIG_FILE, creating it with DEFAULT_CONFIG first when no file is there at that
// instant. Never waits for a save and never replaces a file, so a key press may call it: a file
// that appears meanwhile (an editor's save) is read instead of the defaults.
// Throws ConfigError when the file cannot be read or does not hold a JSON object.
Config load_config();

// The record a settings file's text holds; ConfigError when it is not JSON, not an object, or
// nested deeper than MAX_NESTING.
Config parse_config(std::string_view text);

// Replaces CONFIG_FILE with `cfg`. The old file stays intact when the write fails (ConfigError).
// When the file holds text that is no JSON object (a hand edit gone wrong), that text is first
// kept in a new file beside it, whose name is returned.
std::optional<std::string> save_config(const Config& cfg);

// The file's exact text for `cfg`: 4-space indent, ASCII only, no final newline.
std::string config_text(const Config& cfg);

// `cfg` with every required key the program cannot use (missing, or of a type it cannot take)
// set to its default: a missing key is appended, the others keep their place, and every other
// key stays as it is. `problems` gets one text naming each such key.
Config with_usable_keys(Config cfg, std::vector<std::string>& problems);

// The value of a key the program cannot do without; ConfigError names the missing key.
const Config& required(const Config& cfg, const char* key);

// A required key that must hold text (ip, addresses, key names).
std::string required_text(const Config& cfg, const char* key);

// How a stored value reads to the user: text unchanged, anything else as JSON (9000, true).
std::string value_text(const Config& value);

// How an error line quotes a stored value: as JSON, cut to a readable length (shown), with any
// text that is not UTF-8 replaced rather than refused.
std::string shown_value(const Config& value);

// `toggle_mode`: off when absent; a hand-edited value counts by JSON truthiness (1, "yes").
bool toggle_mode(const Config& cfg);

}  // namespace quarnel
