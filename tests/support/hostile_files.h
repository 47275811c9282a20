#pragma once

#include <string>

#include "core/settings/config.h"

namespace quarnel::testing {

// Two settings files under the 1 MiB cap that once took the program down at start-up.

// 100,000 objects nested in each other (600 KB): copying or writing the record recursed once
// per level and overflowed the stack.
inline std::string deeply_nested_file() {
  constexpr int LEVELS = 100'000;
  std::string text;
  text.reserve(6 * LEVELS + 1);
  for (int i = 0; i < LEVELS; ++i) text += "{\"a\":";
  text += "1";
  text.append(LEVELS, '}');
  return text;
}

// The defaults with a host name of 900 KB: the window laid out a log line that carried it whole
// and stopped answering for minutes.
inline std::string long_host_file() {
  Config cfg = DEFAULT_CONFIG;
  cfg["ip"] = std::string(900'000, 'a');
  return config_text(cfg);
}

}  // namespace quarnel::testing
