#pragma once

#include <atomic>
#include <cstddef>
#include <string>

namespace quarnel {

// What the log last said was wrong with the settings file. The window and the presses both read
// the file and report what they find; through this note a problem is one line, whichever of them
// meets it first, until the file works again. Lock-free, so a press never waits for it.
class SettingsProblemNote {
 public:
  // True when `problem` is not what the log last said of the file; from now on it is.
  bool is_news(const std::string& problem);

  // The file has just been read and used: the next problem is news again.
  void file_works() { last_ = NONE; }

 private:
  static constexpr std::size_t NONE = 0;
  std::atomic<std::size_t> last_ = NONE;  // a hash of the problem last said
};

// The process's one note, as the log and the settings file are the process's one each.
SettingsProblemNote& settings_problem_note();

}  // namespace quarnel
