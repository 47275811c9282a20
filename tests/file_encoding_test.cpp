#include "core/settings/file_encoding.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>

#include "core/settings/config.h"
#include "tests/support/temp_dir.h"

namespace quarnel {
namespace {

using testing::read_text;
using testing::TempWorkDir;
using testing::write_text;

// A file as Notepad saves "Unicode" (UTF-16 LE with its mark) or "Unicode big endian".
std::string utf16_file(std::u16string_view text, bool big_endian = false) {
  std::string bytes = big_endian ? "\xFE\xFF" : "\xFF\xFE";
  for (char16_t unit : text) {
    const char high = static_cast<char>(unit >> 8), low = static_cast<char>(unit & 0xFF);
    bytes += big_endian ? high : low;
    bytes += big_endian ? low : high;
  }
  return bytes;
}

struct Converted {
  const char* name;
  std::string bytes;
  std::string text;

  friend void PrintTo(const Converted& c, std::ostream* out) { *out << c.name; }
};

class ReadableFile : public ::testing::TestWithParam<Converted> {};

TEST_P(ReadableFile, GivesItsTextInUtf8) {
  EXPECT_EQ(utf8_from_file_bytes(GetParam().bytes), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadableFile,
    ::testing::Values(
        Converted{"ascii", "{\"port\": 9000}", "{\"port\": 9000}"}, Converted{"empty", "", ""},
        Converted{"utf8_accents_kept", "{\"ip\": \"sala-\xC3\xA8\"}",
                  "{\"ip\": \"sala-\xC3\xA8\"}"},
        Converted{"utf8_every_length", "A\xC3\xA8\xE2\x82\xAC\xF0\x9F\x8E\xAC\xF4\x8F\xBF\xBF",
                  "A\xC3\xA8\xE2\x82\xAC\xF0\x9F\x8E\xAC\xF4\x8F\xBF\xBF"},
        Converted{"utf8_mark_dropped", "\xEF\xBB\xBF{\"ip\": \"\xC3\xA8\"}",
                  "{\"ip\": \"\xC3\xA8\"}"},
        Converted{"utf8_mark_alone", "\xEF\xBB\xBF", ""},
        Converted{"utf16_little_endian_crlf", utf16_file(u"{\r\n  \"ip\": \"sala-\u00e8\"\r\n}"),
                  "{\r\n  \"ip\": \"sala-\xC3\xA8\"\r\n}"},
        Converted{"utf16_big_endian", utf16_file(u"{\"a\": \"\u20ac\"}", true),
                  "{\"a\": \"\xE2\x82\xAC\"}"},
        Converted{"utf16_surrogate_pair", utf16_file(u"\"\U0001F3AC\""), "\"\xF0\x9F\x8E\xAC\""},
        Converted{"utf16_mark_alone", "\xFF\xFE", ""},
        Converted{"utf16_nul_and_highest_unit", utf16_file(std::u16string(u"a\0\uFFFD", 3)),
                  std::string("a\0\xEF\xBF\xBD", 5)}),
    [](const auto& info) { return std::string(info.param.name); });

struct Refused {
  const char* name;
  std::string bytes;
  std::string message;

  friend void PrintTo(const Refused& c, std::ostream* out) { *out << c.name; }
};

class UnreadableFile : public ::testing::TestWithParam<Refused> {};

TEST_P(UnreadableFile, IsNamedWithTheFirstBadBytesPlace) {
  try {
    const std::string text = utf8_from_file_bytes(GetParam().bytes);
    FAIL() << "read as " << ::testing::PrintToString(text);
  } catch (const ConfigError& e) {
    EXPECT_EQ(std::string(e.what()), GetParam().message);
  }
}

const std::string NOT_UTF8 = "config.json non è in UTF-8: salvalo come UTF-8 (byte non valido ";
const std::string NOT_UTF16 = "config.json non è in UTF-16 valido: salvalo come UTF-8 (";

INSTANTIATE_TEST_SUITE_P(
    Cases, UnreadableFile,
    ::testing::Values(
        // Notepad's "ANSI" on a western system: code page 1252, one byte for "è".
        Refused{"code_page_1252", "{\r\n  \"ip\": \"sala-\xE8\"\r\n}",
                NOT_UTF8 + "0xE8 alla posizione 18, riga 2, colonna 15)"},
        Refused{"columns_count_characters", "\xC3\xA8\xC3\xA8\xE8",
                NOT_UTF8 + "0xE8 alla posizione 5, riga 1, colonna 3)"},
        Refused{"after_a_utf8_mark", "\xEF\xBB\xBF\n\xFF",
                NOT_UTF8 + "0xFF alla posizione 5, riga 2, colonna 1)"},
        Refused{"stray_continuation", "a\x80",
                NOT_UTF8 + "0x80 alla posizione 2, riga 1, colonna 2)"},
        Refused{"overlong_slash", "\xC0\xAF",
                NOT_UTF8 + "0xC0 alla posizione 1, riga 1, colonna 1)"},
        Refused{"overlong_three_bytes", "\xE0\x80\xAF",
                NOT_UTF8 + "0xE0 alla posizione 1, riga 1, colonna 1)"},
        Refused{"encoded_surrogate", "\xED\xA0\x80",
                NOT_UTF8 + "0xED alla posizione 1, riga 1, colonna 1)"},
        Refused{"past_u10ffff", "\xF4\x90\x80\x80",
                NOT_UTF8 + "0xF4 alla posizione 1, riga 1, colonna 1)"},
        Refused{"no_lead_byte_f5", "\xF5\x80\x80\x80",
                NOT_UTF8 + "0xF5 alla posizione 1, riga 1, colonna 1)"},
        Refused{"cut_short_at_the_end", "ok\xE2\x82",
                NOT_UTF8 + "0xE2 alla posizione 3, riga 1, colonna 3)"},
        Refused{"cut_short_by_ascii", "\xE2\x82\"",
                NOT_UTF8 + "0xE2 alla posizione 1, riga 1, colonna 1)"},
        Refused{"utf16_lone_high_surrogate", utf16_file(u"{\n\xD83C}"),
                NOT_UTF16 + "surrogato spaiato 0xD83C alla posizione 7, riga 2, colonna 1)"},
        Refused{"utf16_lone_low_surrogate", utf16_file(u"a\xDF3C", true),
                NOT_UTF16 + "surrogato spaiato 0xDF3C alla posizione 5, riga 1, colonna 2)"},
        Refused{"utf16_high_surrogate_last", utf16_file(u"ab\xD83C"),
                NOT_UTF16 + "surrogato spaiato 0xD83C alla posizione 7, riga 1, colonna 3)"},
        Refused{"utf16_odd_length", utf16_file(u"{}") + "\n",
                NOT_UTF16 + "un byte di troppo alla fine, alla posizione 7, riga 1, colonna 3)"}),
    [](const auto& info) { return std::string(info.param.name); });

// The settings file as Notepad leaves it, read by the program as it reads every file.
TEST(NotepadFile, UnicodeFileGivesTheSameRecordAsUtf8AndApplyWritesAscii) {
  TempWorkDir dir;
  write_text(CONFIG_FILE,
             utf16_file(u"{\r\n    \"ip\": \"127.0.0.1\",\r\n    \"port\": 9000,\r\n"
                        u"    \"next_message\": \"/sc\u00e8na/next\",\r\n"
                        u"    \"prev_message\": \"/slide/prev\",\r\n"
                        u"    \"next_key\": \"right\",\r\n    \"prev_key\": \"left\"\r\n}"));
  Config cfg = load_config();
  EXPECT_EQ(cfg["next_message"], "/sc\xC3\xA8na/next");
  EXPECT_EQ(cfg["port"], 9000);

  cfg["port"] = 9001;
  EXPECT_EQ(save_config(cfg), std::nullopt) << "a file that held a record needs no copy";
  const std::string written = read_text(CONFIG_FILE);
  EXPECT_NE(written.find("\"/sc\\u00e8na/next\""), std::string::npos) << written;
  for (char c : written) ASSERT_EQ(static_cast<unsigned char>(c) & 0x80, 0) << written;
  EXPECT_EQ(load_config(), cfg);
}

TEST(NotepadFile, AnsiFileIsNamedAndKeptBesideTheSaveThatReplacesIt) {
  TempWorkDir dir;
  const std::string ansi =
      "{\"ip\": \"127.0.0.1\", \"port\": 9000, \"next_message\": \"/sc\xE8na\"}";
  write_text(CONFIG_FILE, ansi);
  try {
    load_config();
    FAIL() << "a file in code page 1252 was read";
  } catch (const ConfigError& e) {
    EXPECT_EQ(std::string(e.what()), NOT_UTF8 + "0xE8 alla posizione 55, riga 1, colonna 55)");
  }
  EXPECT_EQ(save_config(DEFAULT_CONFIG), "config.json.bak");
  EXPECT_EQ(read_text("config.json.bak"), ansi);
  EXPECT_EQ(load_config(), DEFAULT_CONFIG);
}

}  // namespace
}  // namespace quarnel
