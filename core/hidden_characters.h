#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quarnel {

// A character that changes a text without showing in it, or shows as something else: a
// control character (NUL, tab, newline, BEL), a format character (zero-width space, byte-order
// mark, a bidirectional override that reverses what follows) or a space other than the ASCII
// one (no-break space, thin space). Pasted from a document or a chat, one of these makes an
// address that reads right and matches nothing at the receiver.
struct HiddenCharacter {
  char32_t code;
  std::string_view kind;  // in Italian, with its article: "uno spazio speciale"
};

// How a hidden character is named in a log line: its kind and its code ("uno spazio speciale
// (U+00A0)").
std::string describe(const HiddenCharacter& hidden);

// Whether `code` is such a character. The ASCII space is not: it shows.
bool is_hidden(char32_t code);

// The first hidden character of UTF-8 `text`, if any. Bytes that are no UTF-8 count as one
// replacement character each, which shows.
std::optional<HiddenCharacter> first_hidden_character(std::string_view text);

// The code point of UTF-8 `text` at `at`, moving `at` past it; U+FFFD for a byte that starts
// no valid sequence (moving one byte).
char32_t next_code_point(std::string_view text, std::size_t& at);

}  // namespace quarnel
