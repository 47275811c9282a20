#pragma once

class QWidget;

namespace quarnel {

// Shows `window` to the user without taking the keyboard from the program that has it: the
// slides must keep every key of the clicker. Where the platform can, a minimised window is
// restored and the window put on top, unactivated (Windows); an X11 window is put on top when it
// is not minimised, since restoring a minimised one makes the window manager give it the focus;
// otherwise (minimised, Wayland) the window asks for attention as the desktop shows that (the
// urgency hint, a blinking task bar entry).
void show_without_focus(QWidget& window);

}  // namespace quarnel
