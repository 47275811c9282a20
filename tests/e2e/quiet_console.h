#pragma once

#include <gtest/gtest.h>

#include <string>

namespace quarnel::testing {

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
