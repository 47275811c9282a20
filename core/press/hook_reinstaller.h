#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "core/keys/key_hook.h"
#include "core/log_fn.h"
#include "core/wait_clock.h"

namespace quarnel {

// How long the hook reinstaller waits after a failure: `first` after the first, twice as long
// after each further one, never longer than `longest`.
struct ReinstallPauses {
  std::chrono::milliseconds first{std::chrono::seconds(1)};
  std::chrono::milliseconds longest{std::chrono::seconds(30)};
};

// Keeps a key hook installed. When the hook cannot be installed, or stops with an error (an X
// server that went away, say), it reports that once and installs the hook again after a pause
// that doubles at each failure, until the hook is listening; then it says that keys are heard
// again. The pauses start over from the shortest only after the hook has listened for the
// longest pause, so a hook that fails soon after each install adds lines ever more rarely.
class HookReinstaller {
 public:
  HookReinstaller(KeyHook& hook, LogFn log, ReinstallPauses pauses = {},
                  std::shared_ptr<WaitClock> clock = steady_wait_clock());

  // Runs the hook on the calling thread until stop().
  void run(const KeyHook::Callback& on_press);

  // Makes run() return at once, also from within a pause; callable from any thread.
  void stop();

 private:
  // False when stop() came first.
  bool pause(std::chrono::milliseconds length);

  KeyHook& hook_;
  LogFn log_;
  ReinstallPauses pauses_;
  std::shared_ptr<WaitClock> clock_;
  std::mutex mutex_;
  std::condition_variable stopping_;
  bool stopped_ = false;
};

}  // namespace quarnel
