#pragma once

#include <optional>
#include <string>

namespace quarnel {

// The platform's side of the settings file: how its bytes are read and replaced. Each platform
// has its own source (settings_file_posix.cpp, settings_file_windows.cpp); the format and the
// lock live in config.cpp. Failures are ConfigError with the path and the system's reason.

// The whole file, or nothing when no file stands at `path`.
std::optional<std::string> read_settings_file(const std::string& path);

// Puts `text` in place of the file's content so that a reader, in this process or another,
// sees the old content or the new, never part of one; a failed write leaves the old file as it
// was.
void replace_settings_file(const std::string& path, const std::string& text);

}  // namespace quarnel
