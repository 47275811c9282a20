#pragma once

#include <condition_variable>
#include <mutex>

#include "core/keys/key_hook.h"

namespace quarnel {

// A hook whose presses come from press(), for tests.
class FakeKeyHook : public KeyHook {
 public:
  // `must_return_at_once`: as the Windows hook, which hands every press over.
  explicit FakeKeyHook(bool must_return_at_once = false)
      : must_return_at_once_(must_return_at_once) {}

  void run(const Callback& on_press) override;
  void stop() override;
  bool must_return_at_once() const override { return must_return_at_once_; }

  // Delivers a press to the running hook from the calling thread, as a platform hook would.
  // Waits until run() has started; returns false when the hook has stopped.
  bool press(const Press& press);

  // Returns once run() has started, or the hook has stopped.
  void wait_until_running();

 private:
  const bool must_return_at_once_;
  std::mutex mutex_;
  std::condition_variable changed_;
  const Callback* on_press_ = nullptr;
  bool stopped_ = false;
};

}  // namespace quarnel
