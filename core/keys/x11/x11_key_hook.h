#pragma once

#include "core/keys/key_hook.h"
#include "core/keys/posix/stop_signal.h"

namespace quarnel {

// Observes key presses on the whole X display through XInput2 raw events on the root window.
// Raw events are copies: nothing is grabbed, so the focused client still gets every key.
class X11KeyHook : public KeyHook {
 public:
  void run(const Callback& on_press) override;
  void stop() override;

 private:
  StopSignal stop_;
};

// The keysym each selectable key is looked up by on the current keyboard map.
unsigned long keysym_for(Key key);

}  // namespace quarnel
