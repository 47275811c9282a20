#include "core/config.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/temp_dir.h"

namespace quarnel {
namespace {

using testing::read_text;
using testing::TempWorkDir;
using testing::write_text;

constexpr const char* DEFAULT_FILE =
    "{\n"
    "    \"ip\": \"127.0.0.1\",\n"
    "    \"port\": 9000,\n"
    "    \"next_message\": \"/slide/next\",\n"
    "    \"prev_message\": \"/slide/prev\",\n"
    "    \"next_key\": \"right\",\n"
    "    \"prev_key\": \"left\",\n"
    "    \"toggle_mode\": false\n"
    "}";

// The file's bytes for `text`: its lines end as the platform's text files do.
std::string on_disk(std::string_view text) {
#ifdef _WIN32
  std::string crlf;
  for (char c : text) crlf += c == '\n' ? "\r\n" : std::string(1, c);
  return crlf;
#else
  return std::string(text);
#endif
}

TEST(ConfigFile, MissingFileIsCreatedWithTheDefaultsByteForByte) {
  TempWorkDir dir;
  const Config cfg = load_config();
  EXPECT_EQ(read_text(CONFIG_FILE), on_disk(DEFAULT_FILE));
  EXPECT_EQ(cfg, DEFAULT_CONFIG);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator("."), {}), 1);  // nothing else
}

TEST(ConfigFile, RoundTripKeepsKeyOrderAndUnknownKeysAndAppendsNewOnes) {
  TempWorkDir dir;
  write_text(CONFIG_FILE,
             R"({"port": "9000", "show": {"name": "Gala", "cues": [1, 2]}, "ip": "10.0.0.5",)"
             R"( "prev_key": "left", "next_key": "space", "next_message": "/a",)"
             R"( "prev_message": "/b"})");
  Config cfg = load_config();
  cfg["port"] = 9000;  // what Apply does: known keys in place, a missing one appended
  cfg["toggle_mode"] = true;
  save_config(cfg);

  EXPECT_EQ(read_text(CONFIG_FILE), on_disk("{\n"
                                            "    \"port\": 9000,\n"
                                            "    \"show\": {\n"
                                            "        \"name\": \"Gala\",\n"
                                            "        \"cues\": [\n"
                                            "            1,\n"
                                            "            2\n"
                                            "        ]\n"
                                            "    },\n"
                                            "    \"ip\": \"10.0.0.5\",\n"
                                            "    \"prev_key\": \"left\",\n"
                                            "    \"next_key\": \"space\",\n"
                                            "    \"next_message\": \"/a\",\n"
                                            "    \"prev_message\": \"/b\",\n"
                                            "    \"toggle_mode\": true\n"
                                            "}"));
  EXPECT_EQ(load_config(), cfg);
}

TEST(ConfigFile, NonAsciiTextIsWrittenAsEscapesAndReadsBackEqual) {
  TempWorkDir dir;
  Config cfg = DEFAULT_CONFIG;
  cfg["next_message"] = "/citt\u00e0/\U0001F600";
  cfg["prev_message"] = "tab\there \"quoted\" back\\slash";
  save_config(cfg);

  const std::string text = read_text(CONFIG_FILE);
  EXPECT_NE(text.find(R"("/citt\u00e0/\ud83d\ude00")"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("tab\there \"quoted\" back\\slash")"), std::string::npos) << text;
  for (unsigned char c : text) EXPECT_LT(c, 0x80) << text;
  EXPECT_EQ(load_config(), cfg);
}

struct UnusableFile {
  const char* name;
  const char* content;

  friend void PrintTo(const UnusableFile& c, std::ostream* out) { *out << c.name; }
};

class UnusableConfigFile : public ::testing::TestWithParam<UnusableFile> {};

TEST_P(UnusableConfigFile, LoadRaisesAndLeavesTheFileAlone) {
  TempWorkDir dir;
  write_text(CONFIG_FILE, GetParam().content);
  try {
    load_config();
    FAIL() << "no error for " << GetParam().name;
  } catch (const ConfigError& e) {
    EXPECT_NE(std::string(e.what()).find("config.json"), std::string::npos) << e.what();
    EXPECT_EQ(std::string(e.what()).find("[json.exception"), std::string::npos) << e.what();
  }
  EXPECT_EQ(read_text(CONFIG_FILE), GetParam().content);
}

INSTANTIATE_TEST_SUITE_P(Cases, UnusableConfigFile,
                         ::testing::Values(UnusableFile{"invalid_json", "{\"ip\": "},
                                           UnusableFile{"empty", ""},
                                           UnusableFile{"array", "[1, 2]"},
                                           UnusableFile{"number", "9000"},
                                           UnusableFile{"bad_utf8", "{\"ip\": \"\xff\xfe\"}"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ConfigFile, UnreadableFileRaisesWithTheSystemReason) {
  TempWorkDir dir;
  std::filesystem::create_directory(CONFIG_FILE);
  try {
    load_config();
    FAIL() << "a folder named config.json was read";
  } catch (const ConfigError& e) {
    EXPECT_NE(std::string(e.what()).find("config.json"), std::string::npos) << e.what();
  }
}

TEST(ConfigRecord, RequiredKeysAndToggleMode) {
  Config cfg = DEFAULT_CONFIG;
  cfg.erase("ip");
  EXPECT_THROW(required(cfg, "ip"), ConfigError);
  cfg["ip"] = 5;
  EXPECT_THROW(required_text(cfg, "ip"), ConfigError);
  EXPECT_EQ(required_text(DEFAULT_CONFIG, "next_key"), "right");

  struct {
    Config value;
    bool on;
  } toggles[] = {{nullptr, false}, {true, true},  {false, false}, {1, true},
                 {0, false},       {"yes", true}, {"", false}};
  for (const auto& [value, on] : toggles) {
    Config record = DEFAULT_CONFIG;
    record["toggle_mode"] = value;
    EXPECT_EQ(toggle_mode(record), on) << value.dump();
  }
  cfg.erase("toggle_mode");
  EXPECT_FALSE(toggle_mode(cfg));
}

}  // namespace
}  // namespace quarnel
