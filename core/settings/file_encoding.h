#pragma once

#include <string>
#include <string_view>

namespace quarnel {

// The settings file's text as UTF-8, from its bytes as an editor saved them. Notepad saves
// "Unicode" as UTF-16 with a byte-order mark and "UTF-8 with BOM" with a UTF-8 mark: a UTF-16
// file (either byte order) is converted, a UTF-8 mark is dropped. Anything that is not UTF-8
// (Notepad's "ANSI", a code page such as 1252, where "è" is the one byte 0xE8) is refused with
// ConfigError, whose text names the first bad byte's place in the file, so that the user can
// find it and save the file as UTF-8.
std::string utf8_from_file_bytes(std::string_view bytes);

}  // namespace quarnel
