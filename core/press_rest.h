#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "core/sender_fn.h"

namespace quarnel {

// What is left of a press once its 1 is on the wire, or once it has failed: the log lines it
// owes, in order, and the 0 that falls due at `fall` through the same sender.
struct PressRest {
  std::vector<std::pair<std::string, bool>> log_lines;  // text, error
  std::string direction;                                // NEXT or PREV, for a failed 0
  SendFn send;                                          // empty: no 0 to send
  std::string address;
  std::chrono::steady_clock::time_point fall;
};

}  // namespace quarnel
