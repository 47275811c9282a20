#include "core/keys/x11/own_window_focus.h"

#include <X11/X.h>

namespace quarnel {

void OwnWindowFocus::changed(bool focus_in, int detail, int mode) {
  // A keyboard grab (a list or menu of the program popping up, which takes the keys into a
  // window of its own) moves no focus: the keys still go to the program, and come back to the
  // window when the popup ungrabs.
  if (mode == NotifyGrab || mode == NotifyUngrab) return;
  // Focus that moves between the window and a window inside it stays in the program. Every
  // other FocusIn, the pointer's included (the focus is the root or a frame, and the pointer is
  // in the window), sends the keys here; every other FocusOut sends them elsewhere.
  if (detail == NotifyInferior) {
    has_focus_ = true;
    return;
  }
  has_focus_ = focus_in;
}

}  // namespace quarnel
