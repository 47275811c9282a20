#include "tests/support/temp_dir.h"

#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace quarnel::testing {

namespace {

// A folder no one else has: create_directory fails on a name that already exists.
std::filesystem::path fresh_folder() {
  std::random_device seed;
  std::mt19937_64 random(seed());
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::filesystem::path candidate = base / ("quarnel-test-" + std::to_string(random()));
    if (std::filesystem::create_directory(candidate)) return candidate;
  }
  throw std::runtime_error("no fresh folder in " + base.string());
}

}  // namespace

TempWorkDir::TempWorkDir() : previous_(std::filesystem::current_path()), path_(fresh_folder()) {
  std::filesystem::current_path(path_);
}

TempWorkDir::~TempWorkDir() {
  // The folder the test started in may be one this user cannot enter (a suite run as another
  // user from a clone in a private home folder): the system's temporary folder takes its place.
  std::error_code error;
  std::filesystem::current_path(previous_, error);
  if (error) std::filesystem::current_path(std::filesystem::temp_directory_path(), error);
  std::filesystem::remove_all(path_, error);
}

std::string read_text(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

void write_text(const std::filesystem::path& file, const std::string& text) {
  std::ofstream(file, std::ios::binary) << text;
}

}  // namespace quarnel::testing
