#pragma once

#include "core/keys/key_hook.h"
#include "core/keys/posix/stop_signal.h"
#include "core/keys/x11/own_window_focus.h"

namespace quarnel {

// Hears key presses on the whole X display as the server makes them, through its RECORD
// extension: a held key's auto-repeats are presses as the focused client gets them, each with
// its modifier state and the server's time, in one stream with the focus events that tell where
// each key went. Nothing is grabbed, so the focused client still gets every key.
class X11KeyHook : public KeyHook {
 public:
  void run(const Callback& on_press) override;
  void stop() override;

 private:
  StopSignal stop_;
  // The hook's thread alone; kept from one run() to the next, so that a grab after the hook was
  // installed again is never taken for one the log has told of already.
  OwnWindowFocus focus_;
};

}  // namespace quarnel
