#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace quarnel::testing {

// A closed window ends the program within a second (some 40 ms here). A build with the address
// sanitizer also scans the heap for leaks on its way out, which alone can take that second.
#ifdef __SANITIZE_ADDRESS__
inline constexpr std::chrono::milliseconds CLOSE_LIMIT = std::chrono::seconds(5);
#else
inline constexpr std::chrono::milliseconds CLOSE_LIMIT = std::chrono::seconds(1);
#endif

// A release build prints nothing at all; a debug build may pass Qt's warnings through, but
// never a sanitizer's report.
inline void expect_quiet_console(const std::string& console) {
#ifdef NDEBUG
  EXPECT_EQ(console, "");
#else
  EXPECT_EQ(console.find("Sanitizer"), std::string::npos) << console;
  EXPECT_EQ(console.find("runtime error"), std::string::npos) << console;
#endif
}

}  // namespace quarnel::testing
