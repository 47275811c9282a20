#include "core/settings/settings_problem_note.h"

#include <functional>

namespace quarnel {

bool SettingsProblemNote::is_news(const std::string& problem) {
  std::size_t hash = std::hash<std::string>{}(problem);
  if (hash == NONE) hash = 1;
  return last_.exchange(hash) != hash;
}

SettingsProblemNote& settings_problem_note() {
  static SettingsProblemNote note;
  return note;
}

}  // namespace quarnel
