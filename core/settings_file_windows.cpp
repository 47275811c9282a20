#include <io.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>
#include <utility>

#include "core/config.h"
#include "core/error_text.h"
#include "core/settings_file.h"

namespace quarnel {

namespace {

struct FileCloser {
  void operator()(FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// Whole-file writes flushed to disk before the rename, so a crash leaves old or new, never half.
void write_to(FilePtr file, const std::string& path, const std::string& text) {
  bool ok = std::fwrite(text.data(), 1, text.size(), file.get()) == text.size() &&
            std::fflush(file.get()) == 0 && _commit(_fileno(file.get())) == 0;
  std::string reason = ok ? "" : errno_text();
  // Closing can report a write error of its own.
  if (std::fclose(file.release()) != 0 && ok) {
    ok = false;
    reason = errno_text();
  }
  if (!ok) throw ConfigError("impossibile scrivere " + path + ": " + reason);
}

void write_file(const std::string& path, const std::string& text) {
  FilePtr file(std::fopen(path.c_str(), "wb"));
  if (!file) throw ConfigError("impossibile scrivere " + path + ": " + errno_text());
  write_to(std::move(file), path, text);
}

}  // namespace

void replace_settings_file(const std::string& path, const std::string& text) {
  const std::string temporary = path + ".tmp";
  try {
    write_file(temporary, text);
  } catch (...) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    throw;
  }
  std::error_code error;
  std::filesystem::rename(temporary, path, error);
  if (error) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    throw ConfigError("impossibile scrivere " + path + ": " + error.message());
  }
}

std::optional<std::string> read_settings_file(const std::string& path) {
  FilePtr file(std::fopen(path.c_str(), "rb"));
  if (!file) {
    if (errno == ENOENT) return std::nullopt;
    throw ConfigError("impossibile leggere " + path + ": " + errno_text());
  }
  std::string content;
  char buffer[4096];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) {
    content.append(buffer, got);
    if (content.size() > MAX_SETTINGS_FILE_SIZE)
      throw ConfigError("impossibile leggere " + path + ": il file è troppo grande (oltre " +
                        std::to_string(MAX_SETTINGS_FILE_SIZE) + " byte)");
  }
  if (std::ferror(file.get()))
    throw ConfigError("impossibile leggere " + path + ": " + errno_text());
  return content;
}

bool create_settings_file(const std::string& path, const std::string& text) {
  // "x": created exclusively, failing when the name is taken.
  FilePtr file(std::fopen(path.c_str(), "wbx"));
  if (!file) {
    if (errno == EEXIST) return false;
    throw ConfigError("impossibile scrivere " + path + ": " + errno_text());
  }
  write_to(std::move(file), path, text);
  return true;
}

}  // namespace quarnel
