#pragma once

#include <chrono>

namespace quarnel {

// Sleeps until `deadline` on the monotonic clock. The deadline is absolute, so time lost before
// the sleep starts (a wait for a CPU, a log call) shortens the sleep instead of adding to it.
void sleep_until(std::chrono::steady_clock::time_point deadline);

}  // namespace quarnel
