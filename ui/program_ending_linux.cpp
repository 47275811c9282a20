#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <cerrno>

#include "ui/program_ending.h"

namespace quarnel {

namespace {

// The signal handler's one way out: a byte into this pipe, which the GUI thread watches. It
// stays open for the life of the process, so a signal that comes while the program ends never
// writes into a descriptor reused for something else.
int signal_pipe[2] = {-1, -1};

// Runs on whichever thread the system picks (the GUI thread when it is free to take it; the
// threads that carry a press all restart calls that a signal interrupts).
extern "C" void note_ending_signal(int) {
  const int saved = errno;  // only async-signal-safe calls here, and errno left as it was
  const char byte = 0;
  [[maybe_unused]] const ssize_t ignored = ::write(signal_pipe[1], &byte, 1);
  errno = saved;
}

}  // namespace

ProgramEnding::ProgramEnding() {
  if (signal_pipe[0] < 0 && ::pipe2(signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) signal_pipe[0] = -1;
  if (signal_pipe[0] >= 0) {
    auto* notifier = new QSocketNotifier(signal_pipe[0], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [] { QCoreApplication::exit(0); });
    struct sigaction action {};
    action.sa_handler = note_ending_signal;
    sigemptyset(&action.sa_mask);
    // A second signal of a kind ends the process at once, should the orderly end ever hang.
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaction(signal, &action, nullptr);
  }
  // A write to a connection the other side has closed (the X server cut the window's, as xkill
  // does) would end the process on the spot, past the exit that sends the open pulse's 0: Qt
  // sees the failed write instead and ends through exit().
  signal(SIGPIPE, SIG_IGN);
}

void ProgramEnding::watch(const QWidget& window) {
  window_ = &window;
  QCoreApplication::instance()->installNativeEventFilter(this);
}

bool ProgramEnding::nativeEventFilter(const QByteArray& type, void* message, qintptr*) {
  if (type != "xcb_generic_event_t") return false;
  const auto* event = static_cast<const xcb_generic_event_t*>(message);
  if ((event->response_type & 0x7f) != XCB_DESTROY_NOTIFY) return false;
  const auto* destroyed = static_cast<const xcb_destroy_notify_event_t*>(message);
  // internalWinId, not winId: asking must not make a native window.
  if (window_ && window_->internalWinId() != 0 && destroyed->window == window_->internalWinId())
    QCoreApplication::exit(0);
  return false;
}

}  // namespace quarnel
