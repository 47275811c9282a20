#pragma once

#include <functional>
#include <string>

namespace quarnel {

// The one way out of the core and the key hooks: a line for the activity log, flagged when it
// reports a failure. Called from the core's own threads.
using LogFn = std::function<void(const std::string& text, bool error)>;

}  // namespace quarnel
