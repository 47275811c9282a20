#include "core/settings/settings.h"

#include <utility>

#include "core/settings/settings_notices.h"
#include "core/shown_text.h"

namespace quarnel {

namespace {

std::string joined(const std::vector<std::string>& problems) {
  std::string text;
  for (const std::string& problem : problems) text += (text.empty() ? "" : "; ") + problem;
  return text;
}

CueSettings cue_settings(const Config& record, const char* direction, Direction which,
                         const char* key_key) {
  return {direction, which, key_map(required_text(record, key_key))};
}

}  // namespace

std::vector<std::string> Settings::host_names() const {
  std::vector<std::string> names;
  for (const Destination& destination : destinations)
    if (destination.problem.empty() && !destination.ipv4) names.push_back(destination.host);
  return names;
}

Settings settings_from_record(const Config& record, const std::vector<std::string>& repeated_keys) {
  Settings settings;
  std::vector<std::string> problems;
  settings.as_written = record;
  settings.record = with_usable_keys(record, problems);
  settings.file_problem = joined(problems);

  // From here on every required key holds a value of its type.
  const Config& usable = settings.record;
  settings.next = cue_settings(usable, "NEXT", Direction::next, "next_key");
  settings.prev = cue_settings(usable, "PREV", Direction::prev, "prev_key");
  settings.toggle_mode = toggle_mode(usable);

  Destination main = main_destination(usable);
  std::vector<std::string> destination_problems;
  std::vector<Destination> others = other_destinations(usable, &destination_problems);
  if (std::string notice = main_destination_notice(usable, main); !notice.empty())
    settings.notices.push_back(std::move(notice));
  for (std::string& notice : settings_notices(usable, destination_problems, others))
    settings.notices.push_back(std::move(notice));
  for (const std::string& key : repeated_keys)
    settings.notices.push_back("La chiave \"" + shown(key) + "\" compare più volte in " +
                               CONFIG_FILE +
                               ": vale l'ultima, e \"Applica\" la scrive una volta sola.");
  settings.destinations.push_back(std::move(main));
  for (Destination& other : others) settings.destinations.push_back(std::move(other));
  return settings;
}

Settings settings_from_text(std::string_view text) {
  Config record;
  std::vector<std::string> repeated_keys;
  try {
    record = parse_config(text, &repeated_keys);
  } catch (const ConfigError& e) {
    return unreadable_settings(e.what());
  }
  return settings_from_record(record, repeated_keys);
}

Settings unreadable_settings(std::string problem, bool cannot_be_made) {
  Settings settings = settings_from_record(DEFAULT_CONFIG);
  settings.as_written = Config();
  settings.file_problem = std::move(problem);
  settings.press_says_problem = cannot_be_made;
  return settings;
}

}  // namespace quarnel
