#pragma once

#include <string>
#include <vector>

#include "core/net/host_resolver.h"
#include "core/settings/settings.h"

namespace quarnel {

// One line for the log.
struct LogEntry {
  std::string text;
  bool error = false;

  bool operator==(const LogEntry&) const = default;
};

// The Test: to every destination of `settings`, the ones presses use, its NEXT message as a
// press opens it (1, 1.0, or the address alone) and, 50 ms later, its PREV message, whatever
// toggle mode says. Each goes through a
// socket connected to its destination, so that one that answers "port closed" is heard. Returns
// what the log says: that the pair left, and one red line for each destination that failed or where
// nothing receives. May wait for a first name lookup (at most the resolver's first wait), and
// for the destinations' answers: not for a press's thread.
std::vector<LogEntry> send_test_pair(const Settings& settings, HostResolver& resolver);

}  // namespace quarnel
