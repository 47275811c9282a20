#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quarnel {

// The most characters of one value from the settings (a host, an address, a stored text) that
// a log line shows: enough to recognise it, few enough that the window lays the line out at
// once however long the value is.
inline constexpr std::size_t MAX_SHOWN_CHARACTERS = 200;

// `text` as a log line shows it: each hidden character (see hidden_characters.h) written as a
// \u escape, so that what the line shows is what the text holds; whole when that has at most
// `limit` characters (counted as code points, so no letter is cut in half), otherwise its
// beginning followed by "…". Bytes that are no UTF-8 show as U+FFFD.
std::string shown(std::string_view text, std::size_t limit = MAX_SHOWN_CHARACTERS);

}  // namespace quarnel
