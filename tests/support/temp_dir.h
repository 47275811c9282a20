#pragma once

#include <filesystem>
#include <string>

namespace quarnel::testing {

// A fresh folder that is the working directory for the life of the object, so that the
// settings file of a test lands there and nowhere else. Afterwards the working directory is the
// one before, or the system's temporary folder when this user may not enter that one.
class TempWorkDir {
 public:
  TempWorkDir();
  ~TempWorkDir();

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path previous_;
  std::filesystem::path path_;
};

std::string read_text(const std::filesystem::path& file);
void write_text(const std::filesystem::path& file, const std::string& text);

}  // namespace quarnel::testing
