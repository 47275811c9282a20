#pragma once

#include <string>
#include <vector>

#include "core/net/host_resolver.h"
#include "core/settings/config.h"

namespace quarnel {

// One line for the log.
struct LogEntry {
  std::string text;
  bool error = false;

  bool operator==(const LogEntry&) const = default;
};

// The Test: `next_message` with 1 and, 50 ms later, `prev_message` with 1, to the record's own
// destination and to every further one, whatever toggle mode says. Each goes through a socket
// connected to its destination, so that one that answers "port closed" is heard. Returns what
// the log says: that the pair left, and one red line for each destination that failed or where
// nothing receives. May wait for a first name lookup (at most the resolver's first wait), and
// for the destinations' answers: not for a press's thread.
std::vector<LogEntry> send_test_pair(const Config& cfg, HostResolver& resolver);

}  // namespace quarnel
