#include "core/shown_text.h"

#include <cstdio>

#include "core/hidden_characters.h"

namespace quarnel {

namespace {

// JSON's escape, as the settings file writes it: beyond U+FFFF, a surrogate pair.
std::string escaped(char32_t code) {
  char text[16];
  if (code <= 0xFFFF) {
    std::snprintf(text, sizeof text, "\\u%04x", static_cast<unsigned>(code));
  } else {
    const char32_t offset = code - 0x10000;
    std::snprintf(text, sizeof text, "\\u%04x\\u%04x",
                  static_cast<unsigned>(0xD800 + (offset >> 10)),
                  static_cast<unsigned>(0xDC00 + (offset & 0x3FF)));
  }
  return text;
}

}  // namespace

std::string shown(std::string_view text, std::size_t limit) {
  std::string result;
  std::size_t characters = 0;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t start = at;
    const char32_t code = next_code_point(text, at);
    const std::string piece = is_hidden(code)  ? escaped(code)
                              : code == 0xFFFD ? std::string("\uFFFD")
                                               : std::string(text.substr(start, at - start));
    // An escape counts as the characters it shows, and is never cut in half.
    const std::size_t width = is_hidden(code) ? piece.size() : 1;
    if (characters + width > limit) return result + "\u2026";
    result += piece;
    characters += width;
  }
  return result;
}

}  // namespace quarnel
