#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>
#include <QWidget>

namespace quarnel {

// The ways a program is ended from outside besides the close button, each ending it as that
// button does: the event loop returns, the window's destructor closes the open pulse (its 0 goes
// out), and the program exits with 0.
// - SIGTERM, SIGINT and SIGHUP: a logout, Ctrl+C or a closed terminal, `kill`;
// - the window destroyed by another client (`xdotool windowclose`, a window manager that gave
//   up on it): the toolkit would run on without a window, still sending, until killed.
// Where there are no such signals or no X11 windows, that part does nothing.
class ProgramEnding : public QObject, public QAbstractNativeEventFilter {
 public:
  // From here on the signals end the program. Made on the GUI thread before the window starts
  // the key listener: the listener's threads run ahead of this one, and a press may be sent
  // before this thread gets the processor back. A signal that comes before the event loop runs
  // ends it as soon as it does.
  ProgramEnding();

  // From here on `window` is watched for being destroyed from outside.
  void watch(const QWidget& window);

  bool nativeEventFilter(const QByteArray& type, void* message, qintptr* result) override;

 private:
  const QWidget* window_ = nullptr;
};

}  // namespace quarnel
