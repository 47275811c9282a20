#pragma once

#include <functional>

namespace quarnel {

// Work that must be done however the process ends, also through exit() called deep inside a
// library: Qt exits when its X connection breaks (the window killed by xkill or `xdotool
// windowkill`, the X server gone), and no destructor of the window or of main's objects runs
// then. While this object lives, exit() first runs `words` on the thread that called it.
class LastWords {
 public:
  explicit LastWords(std::function<void()> words);
  ~LastWords();

  LastWords(const LastWords&) = delete;
  LastWords& operator=(const LastWords&) = delete;

 private:
  std::function<void()> words_;
};

}  // namespace quarnel
