#include "core/settings/destinations.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <utility>
#include <variant>

#include "core/settings/host_syntax.h"
#include "core/settings/port.h"
#include "core/shown_text.h"

namespace quarnel {

namespace {

std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

bool same_letters(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

// The record's own messages: its addresses, its "value" (int when it has none, or when it names
// none of the three: that one is the destination's problem) and its toggle mode.
Destination own_messages(const Config& cfg) {
  Destination messages;
  for (auto [key, message] :
       {std::pair{"next_message", &messages.next}, std::pair{"prev_message", &messages.prev}}) {
    message->address = required_text(cfg, key);
    try {
      required_address(cfg, key);
    } catch (const ConfigError& e) {
      message->problem = e.what();
    }
  }
  if (cfg.contains(VALUE_KEY)) {
    try {
      messages.value = value_kind_from(cfg[VALUE_KEY]);
    } catch (const ConfigError&) {
    }
  }
  messages.toggle_mode = toggle_mode(cfg);
  return messages;
}

void take_messages(Destination& destination, const Destination& messages) {
  destination.next = messages.next;
  destination.prev = messages.prev;
  destination.value = messages.value;
  destination.toggle_mode = messages.toggle_mode;
}

// An entry that takes the record's "value" can never get a cue when that names none of the three.
void check_value(const Config& cfg) {
  if (cfg.contains(VALUE_KEY)) value_kind_from(cfg[VALUE_KEY]);
}

}  // namespace

std::string too_many_destinations() {
  return "al massimo " + std::to_string(MAX_DESTINATIONS) + " destinazioni in tutto";
}

std::string_view value_kind_name(ValueKind kind) {
  switch (kind) {
    case ValueKind::integer:
      return "int";
    case ValueKind::floating:
      return "float";
    case ValueKind::none:
      return "none";
  }
  return "int";
}

ValueKind value_kind_from(const Config& value) {
  for (const ValueKind kind : {ValueKind::integer, ValueKind::floating, ValueKind::none})
    if (value.is_string() && value.get_ref<const std::string&>() == value_kind_name(kind))
      return kind;
  throw ConfigError(std::string("\"") + VALUE_KEY +
                    "\" deve essere \"int\", \"float\" o \"none\", non " + shown_value(value));
}

OSCArgument cue_argument(ValueKind kind, bool on) {
  switch (kind) {
    case ValueKind::integer:
      return std::int32_t{on ? 1 : 0};
    case ValueKind::floating:
      return on ? 1.0F : 0.0F;
    case ValueKind::none:
      return std::monostate{};
  }
  return std::monostate{};
}

std::string Destination::name() const { return shown(host) + ":" + std::to_string(port); }

bool Destination::same_as(const Destination& other) const {
  return port == other.port && same_letters(host, other.host);
}

bool Destination::same_messages(const Destination& other) const {
  return next.address == other.next.address && prev.address == other.prev.address &&
         value == other.value && pulses() == other.pulses();
}

std::string Destination::messages_text() const {
  std::string argument = "senza valore";
  if (value == ValueKind::integer) argument = pulses() ? "int 1 e 0" : "int 1";
  if (value == ValueKind::floating) argument = pulses() ? "float 1.0 e 0.0" : "float 1.0";
  return shown(next.address) + ", " + shown(prev.address) + ", " + argument;
}

Destination destination_from_text(std::string_view text) {
  text = trimmed(text);
  // The last colon: a host never holds one, and "host:port:x" then fails as a port.
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos)
    throw ConfigError("manca la porta (si scrive host:porta, per esempio 192.168.1.20:9000)");
  const std::string_view host = trimmed(text.substr(0, colon));
  if (auto problem = host_syntax_problem(host)) throw ConfigError("l'host " + *problem);
  const int port = port_from_text(text.substr(colon + 1));
  if (auto problem = port_range_problem(port)) throw ConfigError(*problem);
  Destination destination;
  destination.host = std::string(host);
  destination.port = port;
  destination.ipv4 = ipv4_address(host);
  return destination;
}

Destination main_destination(const Config& cfg) {
  Destination main = own_messages(cfg);
  main.host = required_text(cfg, "ip");
  try {
    main.port = port_from_config(required(cfg, "port"));
  } catch (const ConfigError& e) {
    main.problem = e.what();
    return main;
  }
  if (auto problem = host_syntax_problem(main.host))
    main.problem = "l'host " + *problem;
  else if (auto range = port_range_problem(main.port))
    main.problem = *range;
  else
    main.ipv4 = ipv4_address(main.host);
  if (main.problem.empty() && cfg.contains(VALUE_KEY)) {
    try {
      value_kind_from(cfg[VALUE_KEY]);
    } catch (const ConfigError& e) {
      main.problem = e.what();
    }
  }
  return main;
}

Destination destination_from_entry(const Config& entry, const Config& cfg) {
  if (entry.is_string()) {
    Destination destination = destination_from_text(entry.get_ref<const std::string&>());
    take_messages(destination, own_messages(cfg));
    check_value(cfg);
    return destination;
  }
  if (!entry.is_object())
    throw ConfigError(std::string("non è né un testo \"host:porta\" né un oggetto con \"") +
                      ENTRY_TO + "\"");
  Destination destination = destination_from_text(required_text(entry, ENTRY_TO));
  take_messages(destination, own_messages(cfg));
  for (auto [key, message] : {std::pair{"next_message", &destination.next},
                              std::pair{"prev_message", &destination.prev}}) {
    if (!entry.contains(key)) continue;
    *message = CueMessage{required_text(entry, key), {}};
    try {
      required_address(entry, key);
    } catch (const ConfigError& e) {
      message->problem = e.what();
    }
  }
  if (entry.contains(VALUE_KEY))
    destination.value = value_kind_from(entry[VALUE_KEY]);
  else
    check_value(cfg);
  if (entry.contains("toggle_mode")) destination.toggle_mode = toggle_mode(entry);
  return destination;
}

std::string entry_label(const Config& entry) {
  if (entry.is_string()) return "\"" + shown(entry.get_ref<const std::string&>()) + "\"";
  if (entry.is_object()) {
    const auto to = entry.find(ENTRY_TO);
    if (to != entry.end() && to->is_string())
      return "\"" + shown(to->get_ref<const std::string&>()) + "\"";
  }
  return shown_value(entry);
}

Config also_send_to_entries(const Config& cfg) {
  const auto list = cfg.find(ALSO_SEND_TO);
  if (list == cfg.end()) return Config::array();
  if (!list->is_array())
    throw ConfigError(std::string("\"") + ALSO_SEND_TO +
                      "\" deve essere un elenco di testi \"host:porta\", non " +
                      shown_value(*list));
  return *list;
}

bool repeats_any(const Destination& destination, const std::vector<Destination>& earlier) {
  return std::any_of(earlier.begin(), earlier.end(), [&](const Destination& other) {
    return other.same_as(destination) && other.same_messages(destination);
  });
}

std::vector<Destination> other_destinations(const Config& cfg, std::vector<std::string>* problems) {
  const auto tell = [problems](std::string problem) {
    if (problems) problems->push_back(std::move(problem));
  };
  Config entries;
  try {
    entries = also_send_to_entries(cfg);
  } catch (const ConfigError& e) {
    tell(std::string(e.what()) + ": nessuna altra destinazione riceve i segnali");
    return {};
  }
  // The record's own destination is one a further one may repeat, when it can be sent to.
  std::vector<Destination> destinations;
  try {
    if (Destination main = main_destination(cfg); main.problem.empty())
      destinations.push_back(std::move(main));
  } catch (const ConfigError&) {
  }
  const std::size_t own = destinations.size();
  // It takes its place among MAX_DESTINATIONS, usable or not.
  const std::size_t room = MAX_DESTINATIONS - 1 + own;
  for (const Config& entry : entries) {
    const std::string label = entry_label(entry);
    try {
      Destination destination = destination_from_entry(entry, cfg);
      if (repeats_any(destination, destinations))
        tell(label + " è già una destinazione: riceve ogni segnale una volta sola");
      else if (destinations.size() == room)
        tell(label + " non riceverà i segnali: " + too_many_destinations());
      else
        destinations.push_back(std::move(destination));
    } catch (const ConfigError& e) {
      tell(label + " non riceverà mai i segnali: " + e.what());
    }
  }
  destinations.erase(destinations.begin(), destinations.begin() + static_cast<std::ptrdiff_t>(own));
  return destinations;
}

std::vector<std::string> texts_from_field(std::string_view field) {
  std::vector<std::string> texts;
  while (!field.empty()) {
    const auto comma = field.find(',');
    const std::string_view text = trimmed(field.substr(0, comma));
    if (!text.empty()) texts.emplace_back(text);
    if (comma == std::string_view::npos) break;
    field.remove_prefix(comma + 1);
  }
  return texts;
}

std::string field_from_texts(const std::vector<std::string>& texts) {
  std::string field;
  for (const std::string& text : texts) field += (field.empty() ? "" : ", ") + text;
  return field;
}

}  // namespace quarnel
