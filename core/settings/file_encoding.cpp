#include "core/settings/file_encoding.h"

#include <cstddef>
#include <cstdio>

#include "core/settings/config.h"

namespace quarnel {

namespace {

constexpr std::string_view UTF8_MARK = "\xEF\xBB\xBF";
constexpr std::string_view UTF16_LITTLE_ENDIAN_MARK = "\xFF\xFE";
constexpr std::string_view UTF16_BIG_ENDIAN_MARK = "\xFE\xFF";

// Where a character of the file is, as an editor shows it: the byte it starts at in the file
// and its line and column (in characters), each counted from 1.
class Place {
 public:
  explicit Place(std::size_t byte) : byte_(byte) {}

  void pass(char32_t character, std::size_t bytes) {
    byte_ += bytes;
    if (character == U'\n') {
      ++line_;
      column_ = 1;
    } else {
      ++column_;
    }
  }

  std::string text() const {
    return "alla posizione " + std::to_string(byte_ + 1) + ", riga " + std::to_string(line_) +
           ", colonna " + std::to_string(column_);
  }

 private:
  std::size_t byte_;
  std::size_t line_ = 1;
  std::size_t column_ = 1;
};

std::string hex(unsigned value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*X", digits, value);
  return text;
}

[[noreturn]] void refuse(std::string_view encoding, const std::string& what) {
  throw ConfigError(std::string(CONFIG_FILE) + " non è in " + std::string(encoding) +
                    ": salvalo come UTF-8 (" + what + ")");
}

unsigned char byte_at(std::string_view bytes, std::size_t i) {
  return static_cast<unsigned char>(bytes[i]);
}

// The length of the UTF-8 sequence that starts at `i`, 0 when it is none: a byte that starts
// nothing, a sequence cut short, an overlong form, a surrogate or a code point past U+10FFFF.
std::size_t sequence_length(std::string_view bytes, std::size_t i) {
  const unsigned char lead = byte_at(bytes, i);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char lowest = 0x80, highest = 0xBF;  // the range of the byte after the lead
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) lowest = 0xA0;
    if (lead == 0xED) highest = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) lowest = 0x90;
    if (lead == 0xF4) highest = 0x8F;
  } else {
    return 0;
  }
  if (bytes.size() - i < length) return 0;
  if (byte_at(bytes, i + 1) < lowest || byte_at(bytes, i + 1) > highest) return 0;
  for (std::size_t k = 2; k < length; ++k)
    if ((byte_at(bytes, i + k) & 0xC0) != 0x80) return 0;
  return length;
}

std::string checked_utf8(std::string_view bytes, std::size_t start) {
  Place place(start);
  for (std::size_t i = start; i < bytes.size();) {
    const std::size_t length = sequence_length(bytes, i);
    if (length == 0)
      refuse("UTF-8", "byte non valido " + hex(byte_at(bytes, i), 2) + " " + place.text());
    place.pass(static_cast<char32_t>(byte_at(bytes, i)), length);
    i += length;
  }
  return std::string(bytes.substr(start));
}

void append_utf8(std::string& text, char32_t c) {
  const auto put = [&](unsigned value) { text += static_cast<char>(value); };
  if (c < 0x80) {
    put(c);
  } else if (c < 0x800) {
    put(0xC0 | (c >> 6));
    put(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    put(0xE0 | (c >> 12));
    put(0x80 | ((c >> 6) & 0x3F));
    put(0x80 | (c & 0x3F));
  } else {
    put(0xF0 | (c >> 18));
    put(0x80 | ((c >> 12) & 0x3F));
    put(0x80 | ((c >> 6) & 0x3F));
    put(0x80 | (c & 0x3F));
  }
}

std::string utf8_from_utf16(std::string_view bytes, bool big_endian) {
  constexpr std::size_t START = 2;  // past the mark
  const auto unit = [&](std::size_t i) -> unsigned {
    const unsigned first = byte_at(bytes, i), second = byte_at(bytes, i + 1);
    return big_endian ? first << 8 | second : second << 8 | first;
  };
  const auto is_high = [](unsigned u) { return u >= 0xD800 && u <= 0xDBFF; };
  const auto is_low = [](unsigned u) { return u >= 0xDC00 && u <= 0xDFFF; };

  std::string text;
  text.reserve(bytes.size());
  Place place(START);
  std::size_t i = START;
  for (; i + 1 < bytes.size();) {
    const unsigned first = unit(i);
    char32_t character = first;
    std::size_t length = 2;
    if (is_high(first) && i + 3 < bytes.size() && is_low(unit(i + 2))) {
      character = 0x10000 + ((first - 0xD800) << 10) + (unit(i + 2) - 0xDC00);
      length = 4;
    } else if (is_high(first) || is_low(first)) {
      refuse("UTF-16 valido", "surrogato spaiato " + hex(first, 4) + " " + place.text());
    }
    append_utf8(text, character);
    place.pass(character, length);
    i += length;
  }
  if (i < bytes.size()) refuse("UTF-16 valido", "un byte di troppo alla fine, " + place.text());
  return text;
}

}  // namespace

std::string utf8_from_file_bytes(std::string_view bytes) {
  if (bytes.starts_with(UTF16_LITTLE_ENDIAN_MARK)) return utf8_from_utf16(bytes, false);
  if (bytes.starts_with(UTF16_BIG_ENDIAN_MARK)) return utf8_from_utf16(bytes, true);
  return checked_utf8(bytes, bytes.starts_with(UTF8_MARK) ? UTF8_MARK.size() : 0);
}

}  // namespace quarnel
