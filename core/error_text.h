#pragma once

#include <cerrno>
#include <string>
#include <system_error>

namespace quarnel {

// The system's wording for the last failed call, for a log line.
inline std::string errno_text() { return std::generic_category().message(errno); }

}  // namespace quarnel
