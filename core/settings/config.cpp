#include "core/settings/config.h"

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>

#include "core/settings/file_encoding.h"
#include "core/settings/port.h"
#include "core/settings/settings_file.h"
#include "core/shown_text.h"

namespace quarnel {

const Config DEFAULT_CONFIG = {
    {"ip", "127.0.0.1"},
    {"port", 9000},
    {"next_message", "/slide/next"},
    {"prev_message", "/slide/prev"},
    {"next_key", "right"},
    {"prev_key", "left"},
    {"toggle_mode", false},
};

namespace {

// Saves wait for each other; a read never waits for a save (replace_settings_file keeps every
// reader from seeing half a file), since the window's watch reads whenever the file changes.
std::mutex save_mutex;

// How often a read that finds no file creates one and looks again, for a file that an editor
// keeps renaming away at that very moment.
constexpr int CREATE_ATTEMPTS = 3;

// Backups already beside the file are never overwritten; past this many, a save gives up.
constexpr int MAX_BACKUPS = 100;

bool holds_object(std::string_view text) {
  try {
    parse_config(text);
    return true;
  } catch (const ConfigError&) {
    return false;
  }
}

bool only_white_space(std::string_view text) {
  return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// Keeps text the program could not read in a new file beside the settings file, so that a
// save never throws away a hand edit that went wrong.
std::string keep_copy(const std::string& content) {
  for (int n = 0; n < MAX_BACKUPS; ++n) {
    std::string name = std::string(CONFIG_FILE) + ".bak" + (n ? "." + std::to_string(n) : "");
    if (create_backup_file(name, content, CONFIG_FILE)) return name;
  }
  throw ConfigError(std::string("impossibile conservare una copia di ") + CONFIG_FILE +
                    ": troppi file .bak");
}

// nlohmann prefixes its messages with an internal id such as "[json.exception.parse_error.101] ",
// and quotes the token it stopped at, which in a hostile file may be most of the file:
// "...; last read: '{TOKEN}'; expected ...". The token is cut, the sentence around it is not;
// a message of another shape is cut as a whole. The token may itself hold "'; expected " (the
// file's own text) where the message has none after it, so what follows is cut too.
std::string without_exception_id(const char* what) {
  std::string_view text = what;
  if (text.starts_with("[json.exception.")) {
    if (auto end = text.find("] "); end != std::string_view::npos) text.remove_prefix(end + 2);
  }
  constexpr std::string_view OPENING = "; last read: '";
  const auto start = text.find(OPENING);
  if (start == std::string_view::npos) return shown(text);
  const auto token = start + OPENING.size();
  auto end = text.rfind("'; expected ");
  if (end == std::string_view::npos || end < token) end = text.rfind('\'');
  if (end == std::string_view::npos || end < token) return shown(text);
  return shown(text.substr(0, token), token) + shown(text.substr(token, end - token)) +
         shown(text.substr(end));
}

}  // namespace

const KeyOption* key_option_named(std::string_view name) {
  for (const KeyOption& option : KEY_OPTIONS)
    if (option.name == name) return &option;
  return nullptr;
}

std::optional<Key> key_map(std::string_view name) {
  const KeyOption* option = key_option_named(name);
  return option ? std::optional(option->key) : std::nullopt;
}

const KeyOption* key_option_labelled(std::string_view label) {
  for (const KeyOption& option : KEY_OPTIONS)
    if (option.label == label) return &option;
  return nullptr;
}

std::string config_text(const Config& cfg) {
  std::string text = cfg.dump(4, ' ', true);
#ifdef _WIN32
  std::string crlf;
  crlf.reserve(text.size() + 16);
  for (char c : text) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  text = std::move(crlf);
#endif
  return text;
}

Config load_config(bool* created, std::vector<std::string>* repeated_keys) {
  if (created) *created = false;
  // No lock and no replace: this never waits for a save, nor puts the defaults over a file
  // that an editor has just written (it may be missing for an instant).
  for (int attempt = 1;; ++attempt) {
    if (std::optional<std::string> content = read_settings_file(CONFIG_FILE))
      return parse_config(*content, repeated_keys);
    if (attempt == CREATE_ATTEMPTS)
      throw ConfigError(std::string(CONFIG_FILE) + " scomparso appena creato");
    // False when a file appeared meanwhile: the next read takes that one.
    bool made = false;
    try {
      made = create_settings_file(CONFIG_FILE, config_text(DEFAULT_CONFIG));
    } catch (const ConfigError& e) {
      throw SettingsFolderError(unwritable_folder_problem(e.what()));
    }
    if (made && created) *created = true;
  }
}

std::string unwritable_folder_problem(const std::string& reason) {
  std::error_code error;
  const std::filesystem::path folder = std::filesystem::current_path(error);
  const std::u8string name = folder.u8string();
#ifdef _WIN32
  const char* advice =
      "avvia OSC Quarnel dal suo collegamento nel menu Start o sul desktop, che lo apre nella "
      "cartella %APPDATA%\\OSC Quarnel, oppure da una cartella tua";
#else
  const char* advice = "avvia OSC Quarnel da una cartella in cui puoi scrivere, come la tua home";
#endif
  return std::string(CONFIG_FILE) + " non si può creare nella cartella " +
         shown(std::string(name.begin(), name.end())) + " (" + reason +
         "): OSC Quarnel tiene le impostazioni nella cartella da cui parte; " + advice;
}

Config parse_config(std::string_view file_bytes, std::vector<std::string>* repeated_keys) {
  const std::string text = utf8_from_file_bytes(file_bytes);
  std::set<std::string> keys;
  // Deeper nesting is refused while it is read: copying or writing such a record recurses once
  // per level, and a hostile file's hundred thousand levels would overflow the stack. A key of
  // the record written twice keeps its last value, as JSON readers do; it is noted.
  const Config::parser_callback_t check = [&](int depth, Config::parse_event_t event,
                                              Config& parsed) {
    if ((event == Config::parse_event_t::object_start ||
         event == Config::parse_event_t::array_start) &&
        depth >= static_cast<int>(MAX_NESTING))
      throw ConfigError(std::string(CONFIG_FILE) +
                        " non valido: oggetti e liste annidati per più di " +
                        std::to_string(MAX_NESTING) + " livelli");
    if (event == Config::parse_event_t::key && depth == 1 && repeated_keys && parsed.is_string()) {
      const std::string& key = parsed.get_ref<const std::string&>();
      if (!keys.insert(key).second &&
          std::find(repeated_keys->begin(), repeated_keys->end(), key) == repeated_keys->end())
        repeated_keys->push_back(key);
    }
    return true;
  };
  Config cfg;
  try {
    cfg = Config::parse(text, check);
  } catch (const Config::exception& e) {
    throw ConfigError(std::string(CONFIG_FILE) + " non valido: " + without_exception_id(e.what()));
  }
  if (!cfg.is_object())
    throw ConfigError(std::string(CONFIG_FILE) + " non contiene un oggetto JSON");
  return cfg;
}

std::optional<std::string> save_config(const Config& cfg) {
  return save_config_unless_changed(cfg, [](const std::optional<std::string>&) { return true; })
      .backup;
}

SaveOutcome save_config_unless_changed(const Config& cfg, const StillAsSeen& still_as_seen) {
  std::string text;
  try {
    text = config_text(cfg);
  } catch (const Config::exception& e) {
    throw ConfigError(std::string("impossibile scrivere ") + CONFIG_FILE + ": " +
                      without_exception_id(e.what()));
  }
  std::lock_guard lock(save_mutex);
  SaveOutcome outcome;
  const std::optional<std::string> old = read_settings_file(CONFIG_FILE);
  if (!still_as_seen(old)) return outcome;
  if (old && !only_white_space(*old) && !holds_object(*old)) outcome.backup = keep_copy(*old);
  replace_settings_file(CONFIG_FILE, text);
  outcome.saved = true;
  return outcome;
}

Config with_usable_keys(Config cfg, std::vector<std::string>& problems) {
  const std::string where = std::string(" in ") + CONFIG_FILE;
  for (const char* key : REQUIRED_KEYS) {
    auto it = cfg.find(key);
    if (it == cfg.end()) {
      problems.push_back(std::string("manca la chiave \"") + key + "\"" + where);
      cfg[key] = DEFAULT_CONFIG[key];
      continue;
    }
    std::string problem;
    if (std::string_view(key) != "port") {
      if (!it->is_string()) problem = " deve essere un testo, non " + shown_value(*it);
    } else {
      try {
        port_from_config(*it);
      } catch (const ConfigError& e) {
        problem = std::string(": ") + e.what();
      }
    }
    if (!problem.empty()) {
      problems.push_back(std::string("\"") + key + "\"" + where + problem);
      *it = DEFAULT_CONFIG[key];
    }
  }
  try {
    toggle_mode(cfg);
  } catch (const ConfigError& e) {
    problems.push_back(e.what());
    cfg["toggle_mode"] = false;
  }
  return cfg;
}

const Config& required(const Config& cfg, const char* key) {
  auto it = cfg.find(key);
  if (it == cfg.end())
    throw ConfigError(std::string("manca la chiave \"") + key + "\" in " + CONFIG_FILE);
  return *it;
}

std::string required_text(const Config& cfg, const char* key) {
  const Config& value = required(cfg, key);
  if (!value.is_string())
    throw ConfigError(std::string("\"") + key + "\" deve essere un testo, non " +
                      shown_value(value));
  return value.get<std::string>();
}

std::string required_address(const Config& cfg, const char* key) {
  std::string address = required_text(cfg, key);
  if (address.find('\0') != std::string::npos)
    throw ConfigError(std::string("\"") + key +
                      "\" contiene il carattere NUL (U+0000), che in OSC chiude l'indirizzo");
  return address;
}

std::string shown_value(const Config& value) {
  return shown(value.dump(-1, ' ', false, Config::error_handler_t::replace));
}

std::string value_text(const Config& value) {
  return value.is_string() ? value.get<std::string>() : value.dump();
}

bool toggle_mode(const Config& cfg) {
  auto it = cfg.find("toggle_mode");
  if (it == cfg.end()) return false;
  if (!it->is_boolean())
    throw ConfigError(std::string("\"toggle_mode\" in ") + CONFIG_FILE +
                      " deve essere true o false, non " + shown_value(*it));
  return it->get<bool>();
}

}  // namespace quarnel
