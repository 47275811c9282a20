#include "core/settings/settings_notices.h"

#include <optional>
#include <string_view>
#include <tuple>

#include "core/hidden_characters.h"
#include "core/settings/destinations.h"

namespace quarnel {

namespace {

bool is_key_name(const Config& value) {
  return value.is_string() && key_map(value.get_ref<const std::string&>());
}

// "Tasto NEXT ("next_key": "RIGHT")": the form's label and the file's entry, as the user may
// have met either.
std::string setting(const char* label, const char* key, const Config& value) {
  return std::string(label) + " (\"" + key + "\": " + shown_value(value) + ")";
}

std::optional<std::string> address_problem(std::string_view address, const char* direction) {
  constexpr std::string_view DROPPED =
      ": molti ricevitori (Pure Data, osc.js) scartano il messaggio";
  if (auto hidden = first_hidden_character(address)) {
    if (hidden->code == 0)
      return "contiene " + describe(*hidden) + ", che in OSC chiude l'indirizzo: " + direction +
             " non scatterà mai";
    return "contiene " + describe(*hidden) +
           ", che non si vede: l'indirizzo inviato non è quello che si legge";
  }
  if (address.empty()) return "è vuoto" + std::string(DROPPED);
  if (address.front() != '/') return "non inizia con \"/\"" + std::string(DROPPED);
  for (char c : address) {
    if (std::string_view("*?[]{}").find(c) != std::string_view::npos)
      return std::string("contiene \"") + c +
             "\", un carattere di pattern OSC: un ricevitore che confronta i pattern fa scattare "
             "ogni cue che corrisponde, uno che confronta gli indirizzi esatti nessuno";
    if (c == ' ' || c == '#' || c == ',')
      return std::string("contiene ") + (c == ' ' ? "uno spazio" : std::string("\"") + c + "\"") +
             std::string(DROPPED);
  }
  return std::nullopt;
}

}  // namespace

std::vector<std::string> settings_notices(const Config& cfg,
                                          const std::vector<std::string>& destination_problems,
                                          const std::vector<Destination>& others) {
  std::vector<std::string> notices;
  const auto next_key = cfg.find("next_key");
  const auto prev_key = cfg.find("prev_key");
  if (next_key != cfg.end() && !is_key_name(*next_key))
    notices.push_back(setting("Tasto NEXT", "next_key", *next_key) +
                      " non è uno dei tasti right, left, page_down, page_up, space: NEXT non "
                      "scatterà mai");
  if (prev_key != cfg.end() && !is_key_name(*prev_key))
    notices.push_back(setting("Tasto PREV", "prev_key", *prev_key) +
                      " non è uno dei tasti right, left, page_down, page_up, space: PREV non "
                      "scatterà mai");
  if (next_key != cfg.end() && prev_key != cfg.end() && is_key_name(*next_key) &&
      *next_key == *prev_key)
    notices.push_back("Tasto NEXT e Tasto PREV sono lo stesso tasto (" + shown_value(*next_key) +
                      "): ogni pressione invia NEXT, PREV non scatterà mai");

  for (const auto& [label, key, direction] :
       {std::tuple{"Messaggio NEXT", "next_message", "NEXT"},
        std::tuple{"Messaggio PREV", "prev_message", "PREV"}}) {
    const auto address = cfg.find(key);
    if (address == cfg.end() || !address->is_string()) continue;
    if (auto problem = address_problem(address->get_ref<const std::string&>(), direction))
      notices.push_back(setting(label, key, *address) + " " + *problem);
  }
  for (const std::string& problem : destination_problems)
    notices.push_back("Altre destinazioni: " + problem);
  // An address a further destination takes from the record has been named above.
  for (const Destination& other : others) {
    for (const auto& [label, key, direction, message] :
         {std::tuple{"Messaggio NEXT", "next_message", "NEXT", &other.next},
          std::tuple{"Messaggio PREV", "prev_message", "PREV", &other.prev}}) {
      const auto own = cfg.find(key);
      if (own != cfg.end() && own->is_string() && *own == message->address) continue;
      if (auto problem = address_problem(message->address, direction))
        notices.push_back("Altre destinazioni: \"" + other.name() +
                          "\": " + setting(label, key, Config(message->address)) + " " + *problem);
    }
  }

  for (std::string& notice : notices) notice += '.';
  return notices;
}

std::string main_destination_notice(const Config& cfg, const Destination& main) {
  if (main.problem.empty()) return "";
  return "Destinazione (\"ip\": " + shown_value(cfg["ip"]) +
         ", \"port\": " + shown_value(cfg["port"]) +
         ") non riceverà mai i segnali: " + main.problem + ".";
}

}  // namespace quarnel
