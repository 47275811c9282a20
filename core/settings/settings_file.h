#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace quarnel {

// The platform's side of the settings file: how its bytes are read and replaced. Each platform
// has its own source (settings_file_posix.cpp, settings_file_windows.cpp); the format and the
// saves' lock live in config.cpp. Failures are ConfigError with the path and the system's reason.

// Far above any real settings file (the defaults take 188 bytes), far below what would cost a
// key press noticeable time or memory.
inline constexpr std::size_t MAX_SETTINGS_FILE_SIZE = 1024 * 1024;

// Every call refuses, with a ConfigError that says why, a symbolic link that another user (not
// the process's user, not root) put in a folder that others may write, and never follows it.

// The whole file, or nothing when no file stands at `path`. Only a regular file of at most
// MAX_SETTINGS_FILE_SIZE bytes is read; a FIFO, a device, a folder or a larger file is an error
// at once, without waiting on it or reading it. Takes no lock: a save under way is never waited
// for, and never seen half done.
std::optional<std::string> read_settings_file(const std::string& path);

// Puts `text` in place of the file's content so that a reader, in this process or another,
// sees the old content or the new, never part of one; a failed write leaves the old file as it
// was and no file of its own behind. The file keeps what makes it the user's: a symbolic link
// stays a link (its target gets the content), the permissions stay, and so do owner and group
// where the process may set them. A file without any write permission is refused: the user made
// it read-only. In a folder that takes no new file, a file the user may write is rewritten in
// place; a reader in this process then gets the new text whole, and only another process may
// see part of it.
void replace_settings_file(const std::string& path, const std::string& text);

// Puts a new file with `text` at `path` only when no file stands there: false, touching
// nothing, when one does, also one that appears while `text` is written. A reader sees no file
// or the whole text, never part of it (except on a file system without links).
bool create_settings_file(const std::string& path, const std::string& text);

// create_settings_file for a copy of the file at `original` (a backup of text that could not
// be read as settings), which is never more readable than that file: on POSIX it gets the
// original's permission bits, or 0600 when they cannot be read.
bool create_backup_file(const std::string& path, const std::string& text,
                        const std::string& original);

}  // namespace quarnel
