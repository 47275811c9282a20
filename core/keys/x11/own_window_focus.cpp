#include "core/keys/x11/own_window_focus.h"

#include <X11/X.h>

namespace quarnel {

void OwnWindowFocus::changed(const FocusEvent& event, std::uint32_t own) {
  const bool on_own = own != 0 && event.window == own;
  if (event.mode == NotifyGrab) {
    // A keyboard grab sends the keys to its window whatever the focus: the server tells the
    // focused window with a FocusOut, then the grab's window with a FocusIn, last of the events
    // of the grab. A list or menu of the program is a window of its own client, which asks for
    // its focus events, as every toolkit's windows do; a grab whose window says nothing is
    // another client's, so keys are not taken for the program's until a FocusIn says so.
    if (event.focus_in) {
      grab_ = own != 0 && (event.window & ~client_mask_) == (own & ~client_mask_) ? Grab::program
                                                                                  : Grab::other;
    } else if (on_own) {
      grab_ = Grab::other;
      ++grabs_;
    }
    return;
  }
  // Any other mode but WhileGrabbed comes with no grab on: it ended (Ungrab), or there is none.
  if (event.mode != NotifyWhileGrabbed) grab_ = Grab::none;
  if (!on_own) return;
  // Focus that moves between the window and a window inside it stays in the program. Every
  // other FocusIn, the pointer's included (the focus is the root or a frame, and the pointer is
  // in the window), sends the keys here; every other FocusOut sends them elsewhere. So does the
  // FocusIn of a grab that ended, which the server sends where the focus is.
  has_focus_ = event.detail == NotifyInferior || event.focus_in;
}

OwnWindowFocus::Keys OwnWindowFocus::keys() const {
  if (grab_ == Grab::program) return Keys::own_window;
  // Another client's grab took the keys from the window: they reach neither the window nor the
  // slides. A grab while another window has the focus may be the slides' own (a viewer that
  // grabs the keyboard), and is left to count as that window's.
  if (grab_ == Grab::other && has_focus_) return Keys::foreign_grab;
  return has_focus_ ? Keys::own_window : Keys::elsewhere;
}

}  // namespace quarnel
