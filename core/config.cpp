#include "core/config.h"

#include <mutex>
#include <optional>

#include "core/settings_file.h"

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

// The window writes the file while the key handler reads it: one lock keeps them apart inside
// the process, and replace_settings_file keeps other processes from ever seeing half a file.
std::mutex file_mutex;

// nlohmann prefixes its messages with an internal id such as "[json.exception.parse_error.101] ".
std::string without_exception_id(const char* what) {
  std::string_view text = what;
  if (text.starts_with("[json.exception.")) {
    if (auto end = text.find("] "); end != std::string_view::npos) text.remove_prefix(end + 2);
  }
  return std::string(text);
}

}  // namespace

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

Config load_config() {
  std::string text;
  {
    std::lock_guard lock(file_mutex);
    std::optional<std::string> content = read_settings_file(CONFIG_FILE);
    if (!content) {
      replace_settings_file(CONFIG_FILE, config_text(DEFAULT_CONFIG));
      content = read_settings_file(CONFIG_FILE);
      if (!content) throw ConfigError(std::string(CONFIG_FILE) + " scomparso appena creato");
    }
    text = std::move(*content);
  }
  return parse_config(text);
}

Config parse_config(std::string_view text) {
  Config cfg;
  try {
    cfg = Config::parse(text);
  } catch (const Config::exception& e) {
    throw ConfigError(std::string(CONFIG_FILE) + " non valido: " + without_exception_id(e.what()));
  }
  if (!cfg.is_object())
    throw ConfigError(std::string(CONFIG_FILE) + " non contiene un oggetto JSON");
  return cfg;
}

void save_config(const Config& cfg) {
  std::lock_guard lock(file_mutex);
  try {
    replace_settings_file(CONFIG_FILE, config_text(cfg));
  } catch (const Config::exception& e) {
    throw ConfigError(std::string("impossibile scrivere ") + CONFIG_FILE + ": " +
                      without_exception_id(e.what()));
  }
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
    throw ConfigError(std::string("\"") + key + "\" deve essere un testo, non " + value.dump());
  return value.get<std::string>();
}

std::string value_text(const Config& value) {
  return value.is_string() ? value.get<std::string>() : value.dump();
}

bool toggle_mode(const Config& cfg) {
  auto it = cfg.find("toggle_mode");
  if (it == cfg.end() || it->is_null()) return false;
  if (it->is_boolean()) return it->get<bool>();
  if (it->is_number()) return it->get<double>() != 0;
  if (it->is_string()) return !it->get_ref<const std::string&>().empty();
  return !it->empty();
}

}  // namespace quarnel
