#include "core/settings/port.h"

#include <gtest/gtest.h>

#include <optional>

namespace quarnel {
namespace {

struct PortCase {
  Config stored;
  std::optional<int> port;  // none: rejected

  friend void PrintTo(const PortCase& c, std::ostream* out) { *out << c.stored.dump(); }
};

class PortConversion : public ::testing::TestWithParam<PortCase> {};

TEST_P(PortConversion, ConvertsOrRejectsNamingTheValue) {
  const auto& [stored, expected] = GetParam();
  if (expected) {
    EXPECT_EQ(port_from_config(stored), *expected) << stored.dump();
    return;
  }
  try {
    const int port = port_from_config(stored);
    FAIL() << stored.dump() << " gave " << port;
  } catch (const ConfigError& e) {
    const std::string shown = stored.is_string() ? stored.get<std::string>() : stored.dump();
    EXPECT_NE(std::string(e.what()).find(shown), std::string::npos) << e.what();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PortConversion,
    ::testing::Values(PortCase{9000, 9000}, PortCase{-5, -5}, PortCase{70000, 70000},
                      PortCase{"9000", 9000}, PortCase{" 9001 ", 9001}, PortCase{"\t42\n", 42},
                      PortCase{"+9000", 9000}, PortCase{"-12", -12}, PortCase{9000.0, 9000},
                      PortCase{9000.5, {}}, PortCase{true, {}}, PortCase{nullptr, {}},
                      PortCase{"90 01", {}}, PortCase{"9001a", {}}, PortCase{"", {}},
                      PortCase{"   ", {}}, PortCase{"+-5", {}}, PortCase{"0x10", {}},
                      PortCase{"99999999999", {}}, PortCase{1e20, {}},
                      PortCase{Config::array({9000}), {}}, PortCase{4294967296LL, {}}));

TEST(PortText, IsTheFormsConversion) {
  EXPECT_EQ(port_from_text(" 9001 "), 9001);
  EXPECT_THROW(port_from_text("90 01"), ConfigError);
  EXPECT_THROW(port_from_text(""), ConfigError);
}

}  // namespace
}  // namespace quarnel
