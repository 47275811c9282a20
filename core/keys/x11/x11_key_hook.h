#pragma once

#include "core/keys/key_hook.h"
#include "core/keys/posix/stop_signal.h"

namespace quarnel {

// Hears key presses on the whole X display as the server makes them, through its RECORD
// extension: a held key's auto-repeats are presses as the focused client gets them, each with
// its modifier state and the server's time, in one stream with the focus changes of the
// program's own window. Nothing is grabbed, so the focused client still gets every key.
class X11KeyHook : public KeyHook {
 public:
  void run(const Callback& on_press) override;
  void stop() override;

 private:
  StopSignal stop_;
};

}  // namespace quarnel
