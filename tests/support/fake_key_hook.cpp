/*
 * Lends the callback of a blocked run() to press() on another thread, until stop() wakes run().
 */
#include "tests/support/fake_key_hook.h"

namespace quarnel {

void FakeKeyHook::run(const Callback& on_press) {
  std::unique_lock lock(mutex_);
  on_press_ = &on_press;
  changed_.notify_all();
  listening();
  // Waiting releases the mutex, which lets press() in.
  changed_.wait(lock, [this] { return stopped_; });
  on_press_ = nullptr;
}

void FakeKeyHook::stop() {
  std::lock_guard lock(mutex_);
  stopped_ = true;
  changed_.notify_all();
}

void FakeKeyHook::wait_until_running() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return on_press_ || stopped_; });
}

bool FakeKeyHook::press(const Press& press) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return on_press_ || stopped_; });
  // The lock stays held through the callback, so run() cannot return while it is in use.
  if (stopped_) return false;
  (*on_press_)(press);
  return true;
}

}  // namespace quarnel
