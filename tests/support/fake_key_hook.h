#pragma once

#include <condition_variable>
#include <mutex>

#include "core/keys/key_hook.h"

namespace quarnel {

// A hook whose presses come from press(), for tests.
class FakeKeyHook : public KeyHook {
 public:
  void run(const Callback& on_press) override;
  void stop() override;

  // Delivers a press to the running hook from the calling thread, as a platform hook would.
  // Waits until run() has started; returns false when the hook has stopped.
  bool press(const Press& press);

  // Returns once run() has started, or the hook has stopped.
  void wait_until_running();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  const Callback* on_press_ = nullptr;
  bool stopped_ = false;
};

}  // namespace quarnel
