#pragma once

#include <filesystem>

namespace quarnel::testing {

// The file system's immutable flag (chattr +i) on a file or folder for the life of the object:
// tests run as root, whom permission bits do not stop, and this flag stops root too. Check
// `set()`: a file system without the flag, or a process that may not set it, leaves it unset.
class ImmutableFlag {
 public:
  explicit ImmutableFlag(std::filesystem::path path);
  ~ImmutableFlag();

  ImmutableFlag(const ImmutableFlag&) = delete;
  ImmutableFlag& operator=(const ImmutableFlag&) = delete;

  bool set() const { return set_; }

 private:
  bool change(bool on) const;

  std::filesystem::path path_;
  bool set_ = false;
};

}  // namespace quarnel::testing
