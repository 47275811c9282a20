#pragma once

namespace quarnel {

// Keeps Qt's own warnings off the terminal in release builds, and turns a failed start of the
// toolkit (no display, missing platform plugin) into one Italian line and exit status 1
// instead of Qt's abort. Call before the QApplication is created.
void install_qt_message_handler();

// Called once the QApplication exists: from then on a fatal message aborts as usual.
void mark_gui_started();

}  // namespace quarnel
