#include "ui/last_words.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <utility>

namespace quarnel {

namespace {

// The one object whose words exit() says; none once they are said or the object is gone.
std::atomic<LastWords*> speaking = nullptr;

}  // namespace

LastWords::LastWords(std::function<void()> words) : words_(std::move(words)) {
  static std::once_flag registered;
  std::call_once(registered, [] {
    std::atexit([] {
      // Once only: the words may end the very threads that could call exit() again.
      if (LastWords* last_words = speaking.exchange(nullptr)) last_words->words_();
    });
  });
  speaking = this;
}

LastWords::~LastWords() {
  LastWords* self = this;
  speaking.compare_exchange_strong(self, nullptr);
}

}  // namespace quarnel
