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
  // From here on the signals end the program, and `window` is watched for being destroyed from
  // outside. Made on the GUI thread once the window exists: until then a signal ends the
  // program at once, as it always did, since there is no pulse to close yet.
  explicit ProgramEnding(const QWidget& window);

  bool nativeEventFilter(const QByteArray& type, void* message, qintptr* result) override;

 private:
  const QWidget& window_;
};

}  // namespace quarnel
