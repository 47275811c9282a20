#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/keys/key_hook.h"

namespace quarnel {

// The settings record keeps the file's key order and any keys the program does not know.
using Config = nlohmann::ordered_json;

// Resolved against the working directory at every access.
inline constexpr const char* CONFIG_FILE = "config.json";

extern const Config DEFAULT_CONFIG;

// The keys that every use of the record looks up directly; `toggle_mode` is optional.
inline constexpr std::array<const char*, 6> REQUIRED_KEYS{
    "ip", "port", "next_message", "prev_message", "next_key", "prev_key"};

// The one table of the five selectable keys: what a hook reports, what the file stores, what the
// form shows.
struct KeyOption {
  Key key;
  std::string_view name;   // stored in the file
  std::string_view label;  // shown in the form
};

// Order matters: it is the combo boxes' list order, and position 0 is the fallback.
inline constexpr std::array<KeyOption, 5> KEY_OPTIONS{{
    {Key::right, "right", "Right Arrow"},
    {Key::left, "left", "Left Arrow"},
    {Key::page_down, "page_down", "Page Down"},
    {Key::page_up, "page_up", "Page Up"},
    {Key::space, "space", "Space"},
}};

// The key a stored name stands for; none for a name outside the five, which no press matches.
std::optional<Key> key_map(std::string_view name);

// The row whose stored name is exactly `name`; none for any other text.
const KeyOption* key_option_named(std::string_view name);

// The key whose label is exactly `label`, as typed into the form; none for any other text.
const KeyOption* key_option_labelled(std::string_view label);

// Raised for anything the user can get wrong in the settings; what() is shown in the log.
class ConfigError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// No settings file stands in the working folder and none can be made there (a folder the user
// may not write, such as one under Program Files): what() names the folder and what to do.
class SettingsFolderError : public ConfigError {
 public:
  using ConfigError::ConfigError;
};

// Objects and arrays nested deeper than this are refused: a settings file needs two or three
// levels, and every level costs a stack frame wherever a record is copied or written.
inline constexpr std::size_t MAX_NESTING = 64;

// Reads CONFIG_FILE, creating it with DEFAULT_CONFIG first when no file is there at that
// instant. Never waits for a save and never replaces a file: a file that appears meanwhile (an
// editor's save) is read instead of the defaults. `created`, when given, says whether this call
// made the file.
// Throws ConfigError when the file cannot be read or does not hold a JSON object, and
// SettingsFolderError when there is none and none can be made.
// `repeated_keys`, when given, gets each key of the record that the file writes more than once.
Config load_config(bool* created = nullptr, std::vector<std::string>* repeated_keys = nullptr);

// SettingsFolderError's text: `reason` why the file could not be made, the working folder, and
// what the user can do about it.
std::string unwritable_folder_problem(const std::string& reason);

// What the log says when the window found no settings file and made it from the defaults, which
// the presses and the window then use: the user's own settings are gone.
inline constexpr const char* DEFAULTS_WRITTEN =
    "config.json mancava: creato con le impostazioni predefinite, ora in uso e mostrate nella "
    "finestra.";

// The record a settings file's text holds; ConfigError when it is not JSON, not an object, or
// nested deeper than MAX_NESTING. `repeated_keys`, when given, gets each key of the record that
// the text writes more than once (its last value is the one kept).
Config parse_config(std::string_view text, std::vector<std::string>* repeated_keys = nullptr);

// Replaces CONFIG_FILE with `cfg`. The old file stays intact when the write fails (ConfigError).
// When the file holds text that is no JSON object (a hand edit gone wrong), that text is first
// kept in a new file beside it, whose name is returned.
std::optional<std::string> save_config(const Config& cfg);

// Whether the settings file still holds what its writer last saw there: shown the file's text
// as a save finds it, or none when no file stands there.
using StillAsSeen = std::function<bool(const std::optional<std::string>& text)>;

struct SaveOutcome {
  bool saved = false;  // false: the file had changed, and nothing was written
  std::optional<std::string> backup;
};

// save_config, unless the file has changed since its writer last saw it: under the saves' lock,
// `still_as_seen` is asked first, and when it says no, nothing is written. So a window never
// writes its record over a change that another program made a moment before.
SaveOutcome save_config_unless_changed(const Config& cfg, const StillAsSeen& still_as_seen);

// The file's exact text for `cfg`: 4-space indent, ASCII only, no final newline.
std::string config_text(const Config& cfg);

// `cfg` with every required key the program cannot use (missing, or of a type it cannot take)
// set to its default, and so a `toggle_mode` that is neither true nor false: a missing key is
// appended, the others keep their place, and every other key stays as it is. `problems` gets
// one text naming each such key.
Config with_usable_keys(Config cfg, std::vector<std::string>& problems);

// The value of a key the program cannot do without; ConfigError names the missing key.
const Config& required(const Config& cfg, const char* key);

// A required key that must hold text (ip, addresses, key names).
std::string required_text(const Config& cfg, const char* key);

// A required key that holds an OSC address. A NUL ends an address on the wire, so an address
// that holds one would go out as another, shorter one: ConfigError instead.
std::string required_address(const Config& cfg, const char* key);

// How a stored value reads to the user: text unchanged, anything else as JSON (9000, true).
std::string value_text(const Config& value);

// How a log line quotes a stored value: as JSON, cut to a readable length with its hidden
// characters escaped (shown), with any text that is not UTF-8 replaced rather than refused.
std::string shown_value(const Config& value);

// `toggle_mode`: off when absent. Anything but true or false is never guessed at ("false" in
// quotes would otherwise count as on): ConfigError.
bool toggle_mode(const Config& cfg);

}  // namespace quarnel
