#include "core/settings/destinations.h"

#include <algorithm>
#include <cctype>
#include <optional>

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

}  // namespace

std::string too_many_destinations() {
  return "al massimo " + std::to_string(MAX_DESTINATIONS) + " destinazioni in tutto";
}

std::string Destination::name() const { return shown(host) + ":" + std::to_string(port); }

bool Destination::same_as(const Destination& other) const {
  return port == other.port && same_letters(host, other.host);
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
  return {std::string(host), port, ipv4_address(host), {}};
}

Destination main_destination(const Config& cfg) {
  Destination main{required_text(cfg, "ip"), 0, std::nullopt, {}};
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
  return main;
}

std::vector<std::string> also_send_to_texts(const Config& cfg) {
  const auto list = cfg.find(ALSO_SEND_TO);
  if (list == cfg.end()) return {};
  const bool texts_only =
      list->is_array() && std::all_of(list->begin(), list->end(),
                                      [](const Config& entry) { return entry.is_string(); });
  if (!texts_only)
    throw ConfigError(std::string("\"") + ALSO_SEND_TO +
                      "\" deve essere un elenco di testi \"host:porta\", non " +
                      shown_value(*list));
  return list->get<std::vector<std::string>>();
}

bool repeats_any(const Destination& destination, const std::vector<Destination>& earlier) {
  return std::any_of(earlier.begin(), earlier.end(),
                     [&](const Destination& other) { return other.same_as(destination); });
}

std::vector<Destination> other_destinations(const Config& cfg, std::vector<std::string>* problems) {
  const auto tell = [problems](std::string problem) {
    if (problems) problems->push_back(std::move(problem));
  };
  std::vector<std::string> texts;
  try {
    texts = also_send_to_texts(cfg);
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
  for (const std::string& text : texts) {
    const std::string quoted = "\"" + shown(text) + "\"";
    try {
      Destination destination = destination_from_text(text);
      if (repeats_any(destination, destinations))
        tell(quoted + " è già una destinazione: riceve ogni segnale una volta sola");
      else if (destinations.size() == room)
        tell(quoted + " non riceverà i segnali: " + too_many_destinations());
      else
        destinations.push_back(std::move(destination));
    } catch (const ConfigError& e) {
      tell(quoted + " non riceverà mai i segnali: " + e.what());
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
