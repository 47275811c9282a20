#include "core/settings/config.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#include "core/settings/port.h"
#include "core/shown_text.h"
#include "tests/support/editor_saves.h"
#include "tests/support/temp_dir.h"

namespace quarnel {
namespace {

using namespace std::chrono_literals;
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

// Objects nested `levels` deep, as a hostile file nests them.
std::string nested(int levels) {
  std::string text;
  for (int i = 0; i < levels; ++i) text += "{\"a\":";
  text += "1";
  text.append(levels, '}');
  return text;
}

const std::string NESTED_PAST_THE_BOUND = nested(MAX_NESTING + 1);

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

INSTANTIATE_TEST_SUITE_P(
    Cases, UnusableConfigFile,
    ::testing::Values(UnusableFile{"invalid_json", "{\"ip\": "}, UnusableFile{"empty", ""},
                      UnusableFile{"array", "[1, 2]"}, UnusableFile{"number", "9000"},
                      UnusableFile{"bad_utf8", "{\"ip\": \"\xff\xfe\"}"},
                      UnusableFile{"nested_past_the_bound", NESTED_PAST_THE_BOUND.c_str()}),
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

// Copying or writing a record recurses once per level: a hostile file's depth is refused while
// it is read, as one clear error, and a deep but sound file still reads.
TEST(ConfigFile, NestingPastTheBoundIsOneClearErrorAtAnyDepth) {
  EXPECT_EQ(parse_config(nested(MAX_NESTING))["a"].size(), 1u);
  for (int levels : {static_cast<int>(MAX_NESTING) + 1, 100'000}) {
    try {
      parse_config(nested(levels));
      FAIL() << levels << " levels were read";
    } catch (const ConfigError& e) {
      EXPECT_EQ(std::string(e.what()),
                "config.json non valido: oggetti e liste annidati per più di 64 livelli");
    }
  }
  try {
    parse_config("{\"a\": " + std::string(100'000, '[') + std::string(100'000, ']') + "}");
    FAIL() << "nested arrays were read";
  } catch (const ConfigError& e) {
    EXPECT_NE(std::string(e.what()).find("annidati"), std::string::npos) << e.what();
  }
}

// A hostile value in an error text: the window lays every line out on its own thread, so a
// value is quoted up to a readable length, never whole.
TEST(ConfigFile, ErrorTextsQuoteAHugeValueOnlyInPart) {
  const std::string huge(900'000, 'a');
  struct {
    const char* name;
    std::function<void()> fail;
  } cases[] = {
      {"text_expected",
       [&] {
         required_text(Config{{"ip", Config::array({huge})}}, "ip");
       }},
      {"port_text", [&] { port_from_config(huge); }},
      {"port_value",
       [&] {
         port_from_config(Config::array({huge, 1}));
       }},
      {"unreadable_token", [&] { parse_config("{\"ip\": \"" + huge + "\n\"}"); }},
      {"usable_keys",
       [&] {
         std::vector<std::string> problems;
         with_usable_keys(Config{{"ip", Config::array({huge})}}, problems);
         throw ConfigError(problems.at(0));
       }},
  };
  for (const auto& c : cases) {
    try {
      c.fail();
      ADD_FAILURE() << c.name << ": no error";
    } catch (const ConfigError& e) {
      const std::string text = e.what();
      EXPECT_LT(text.size(), 2 * MAX_SHOWN_CHARACTERS) << c.name << ": " << text.substr(0, 300);
      EXPECT_NE(text.find("aaaa\u2026"), std::string::npos) << c.name << ": " << text;
    }
  }
}

// The parser's quote of the token it stopped at is cut; what it says after it is not.
TEST(ConfigFile, ParseErrorCutsTheTokenAndKeepsTheSentence) {
  try {
    parse_config("{\"" + std::string(900'000, 'a') + "\n\": 1}");
    FAIL() << "parsed";
  } catch (const ConfigError& e) {
    const std::string text = e.what();
    EXPECT_LT(text.size(), 2 * MAX_SHOWN_CHARACTERS + 200) << text.substr(0, 300);
    EXPECT_TRUE(text.ends_with("aaaa\u2026'; expected string literal")) << text;
  }
  // The file's own "'; expected " inside the token, and no such ending to the message.
  try {
    parse_config("{\"ip\": \"" + std::string(800, 'a') + "'; expected " + std::string(5000, 'b') +
                 std::string(1, '\0') + "\"}");
    FAIL() << "parsed";
  } catch (const ConfigError& e) {
    EXPECT_LT(std::string(e.what()).size(), 3 * MAX_SHOWN_CHARACTERS + 200);
  }
}

TEST(LogText, ValuesAreCutToAReadableLengthWithoutSplittingALetter) {
  const std::string at_limit(MAX_SHOWN_CHARACTERS, 'x');
  std::string accented;  // two bytes a letter
  for (std::size_t i = 0; i < MAX_SHOWN_CHARACTERS + 1; ++i) accented += "\u00e8";
  struct {
    std::string text;
    std::string shown;
  } cases[] = {
      {"", ""},
      {"regia.local", "regia.local"},
      {at_limit, at_limit},
      {at_limit + "y", at_limit + "\u2026"},
      {accented, accented.substr(0, 2 * MAX_SHOWN_CHARACTERS) + "\u2026"},
      // What a line quotes it shows: hidden characters as their escapes, never half of one.
      {"/\u202etxen/edils", "/\\u202etxen/edils"},
      {std::string("a\0b\tc\u00a0d\u200be\ufefff", 16),
       "a\\u0000b\\u0009c\\u00a0d\\u200be\\ufefff"},
      {"\U000E0041", "\\udb40\\udc41"},
      {"/caff\u00e8 /\u30b9", "/caff\u00e8 /\u30b9"},
      {"bad \xff byte", "bad \ufffd byte"},
      {at_limit.substr(3) + "\u200b", at_limit.substr(3) + "\u2026"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(shown(text), expected) << text;
}

// An editor that saves by renaming the old file away and writing the new one (vim does) leaves
// no file for an instant. A press that reads then creates the defaults only where no file
// stands, so the editor's file, written meanwhile, is never replaced by them.
TEST(ConfigFile, EditorSavesWhilePressesReadNeverEndWithTheDefaults) {
  TempWorkDir dir;
  std::vector<std::string> saves;
  for (int save = 0; save < 1000; ++save) {
    Config cfg = DEFAULT_CONFIG;
    cfg["port"] = 9100 + save;
    saves.push_back(config_text(cfg));
  }
  write_text(CONFIG_FILE, saves.back());

  std::atomic<bool> saving = true;
  std::thread presses([&] {
    while (saving) {
      try {
        load_config();
      } catch (const ConfigError&) {
        // The editor's file caught before its text: a press says so and sends nothing.
      }
    }
  });
  const testing::EditorOutcome outcome = testing::save_as_an_editor(saves, 1s);
  saving = false;
  presses.join();
  EXPECT_GT(outcome.creations, 0);  // the presses did meet the gaps
  EXPECT_EQ(outcome.replaced, 0);
  EXPECT_EQ(read_text(CONFIG_FILE), saves.back());
}

#ifndef _WIN32
// A dangling link gets its target created, and stays a link, as a save would treat it. (The
// Windows side follows no links.)
TEST(ConfigFile, DanglingLinkGetsTheDefaultsInItsTarget) {
  TempWorkDir dir;
  std::filesystem::create_directory("real");
  std::filesystem::create_symlink("real/settings.json", CONFIG_FILE);
  EXPECT_EQ(load_config(), DEFAULT_CONFIG);
  EXPECT_TRUE(std::filesystem::is_symlink(CONFIG_FILE));
  EXPECT_EQ(read_text("real/settings.json"), config_text(DEFAULT_CONFIG));
}
#endif

TEST(ConfigRecord, RequiredKeysAndToggleMode) {
  Config cfg = DEFAULT_CONFIG;
  cfg.erase("ip");
  EXPECT_THROW(required(cfg, "ip"), ConfigError);
  cfg["ip"] = 5;
  EXPECT_THROW(required_text(cfg, "ip"), ConfigError);
  EXPECT_EQ(required_text(DEFAULT_CONFIG, "next_key"), "right");

  for (bool on : {true, false}) {
    Config record = DEFAULT_CONFIG;
    record["toggle_mode"] = on;
    EXPECT_EQ(toggle_mode(record), on);
  }
  cfg.erase("toggle_mode");
  EXPECT_FALSE(toggle_mode(cfg));
}

// The commonest slip of a hand edit is a boolean in quotes: "false" is text, and text is never
// taken for on or off. Like a port of the wrong type, it is the file's problem, named with its
// value, and the record falls back to off, as the form then shows it.
TEST(ConfigRecord, ToggleModeOtherThanTrueOrFalseIsTheFilesProblem) {
  for (const Config& value : {Config("false"), Config("no"), Config("0"), Config("true"), Config(1),
                              Config(0), Config(nullptr), Config::array(), Config::object()}) {
    Config record = DEFAULT_CONFIG;
    record["toggle_mode"] = value;
    const std::string problem =
        "\"toggle_mode\" in config.json deve essere true o false, non " + value.dump();
    try {
      toggle_mode(record);
      ADD_FAILURE() << value.dump() << " was taken";
    } catch (const ConfigError& e) {
      EXPECT_EQ(e.what(), problem);
    }
    std::vector<std::string> problems;
    const Config usable = with_usable_keys(record, problems);
    EXPECT_EQ(problems, std::vector<std::string>{problem});
    EXPECT_EQ(usable["toggle_mode"], false) << value.dump();
  }
}

}  // namespace
}  // namespace quarnel
