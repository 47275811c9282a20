#pragma once

#include <mutex>

#include "core/keys/key_hook.h"

namespace quarnel {

// A low-level keyboard hook (WH_KEYBOARD_LL) on the thread that calls run(), which serves it
// with a message loop. The system calls the hook before the focused application gets the key,
// and the hook always passes the key on.
class WinKeyHook : public KeyHook {
 public:
  void run(const Callback& on_press) override;
  void stop() override;

 private:
  std::mutex mutex_;
  unsigned long thread_id_ = 0;  // of the thread inside run(), which stop() posts WM_QUIT to
  bool stopped_ = false;
};

}  // namespace quarnel
