/*
 * Decodes UTF-8 one code point at a time and tests each against ranges of characters that do not
 * show. first_hidden_character drives it: next_code_point moves the position on, kind_of sorts the
 * code into a kind or none. is_hidden asks the same kind_of, so the two cannot disagree. The kinds
 * are string literals, so a HiddenCharacter found here stays valid after the text it came from is
 * gone.
 */
#include "core/hidden_characters.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace quarnel {

namespace {

// Both ends belong to the range; a single character has the same code twice.
struct Range {
  char32_t first, last;
};

// Unicode's bidirectional marks, embeddings, overrides and isolates.
constexpr std::array<Range, 4> DIRECTION_CONTROLS{{
    {0x061C, 0x061C},
    {0x200E, 0x200F},
    {0x202A, 0x202E},
    {0x2066, 0x2069},
}};

// The spaces (Unicode's separators) other than the ASCII space.
constexpr std::array<Range, 6> SPECIAL_SPACES{{
    {0x00A0, 0x00A0},
    {0x1680, 0x1680},
    {0x2000, 0x200A},
    {0x2028, 0x2029},
    {0x202F, 0x202F},
    {0x205F, 0x205F},
}};

// The other format characters of Unicode 15 (category Cf), which draw nothing: the soft
// hyphen, zero-width spaces and joiners, the byte-order mark, invisible operators, tags.
constexpr std::array<Range, 18> INVISIBLE_FORMATS{{
    {0x00AD, 0x00AD},
    {0x0600, 0x0605},
    {0x06DD, 0x06DD},
    {0x070F, 0x070F},
    {0x0890, 0x0891},
    {0x08E2, 0x08E2},
    {0x180E, 0x180E},
    {0x200B, 0x200D},
    {0x2060, 0x2064},
    {0x206A, 0x206F},
    {0xFEFF, 0xFEFF},
    {0xFFF9, 0xFFFB},
    {0x110BD, 0x110BD},
    {0x110CD, 0x110CD},
    {0x13430, 0x1343F},
    {0x1BCA0, 0x1BCA3},
    {0x1D173, 0x1D17A},
    {0xE0001, 0xE007F},
}};

template <std::size_t N>
bool in(const std::array<Range, N>& ranges, char32_t code) {
  return std::any_of(ranges.begin(), ranges.end(),
                     [code](const Range& r) { return code >= r.first && code <= r.last; });
}

std::optional<std::string_view> kind_of(char32_t code) {
  // NUL is tested first, or the control range below 0x20 would claim it.
  if (code == 0) return "il carattere NUL";
  if (code < 0x20 || (code >= 0x7F && code <= 0x9F)) return "un carattere di controllo";
  if (code == 0x3000 || in(SPECIAL_SPACES, code)) return "uno spazio speciale";
  if (in(DIRECTION_CONTROLS, code)) return "un controllo della direzione del testo";
  if (in(INVISIBLE_FORMATS, code)) return "un carattere invisibile";
  return std::nullopt;
}

}  // namespace

std::string describe(const HiddenCharacter& hidden) {
  // Room for "U+", eight hex digits and the NUL, 11 in all. At least four digits are written: 0xA0
  // gives U+00A0.
  char code[16];
  std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(hidden.code));
  return std::string(hidden.kind) + " (" + code + ")";
}

bool is_hidden(char32_t code) { return kind_of(code).has_value(); }

// `at` must be less than the text's size: the lead byte is read unchecked.
char32_t next_code_point(std::string_view text, std::size_t& at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  std::size_t length = 0;
  char32_t code = 0;
  if (lead < 0x80) {
    ++at;
    return lead;
  }
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07;
  }
  // Only one byte is skipped, so a valid character right after a broken sequence is still decoded.
  if (length == 0 || at + length > text.size()) {
    ++at;
    return 0xFFFD;
  }
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) {
      ++at;
      return 0xFFFD;
    }
    // Each further byte adds six bits: C2 A0 gives 0x02, then 0x80 | 0x20 = 0xA0, the no-break
    // space.
    code = (code << 6) | (byte(at + i) & 0x3F);
  }
  // Overlong forms, surrogates and codes past Unicode's end are no characters.
  constexpr char32_t SMALLEST[] = {0, 0, 0x80, 0x800, 0x10000};
  // E0 80 80 decodes to 0, below the 0x800 that three bytes must reach, so it does not pass for
  // NUL.
  if (code < SMALLEST[length] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) {
    ++at;
    return 0xFFFD;
  }
  at += length;
  return code;
}

std::optional<HiddenCharacter> first_hidden_character(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const char32_t code = next_code_point(text, at);
    if (auto kind = kind_of(code)) return HiddenCharacter{code, *kind};
  }
  return std::nullopt;
}

}  // namespace quarnel
