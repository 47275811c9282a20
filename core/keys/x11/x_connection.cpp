#include "core/keys/x11/x_connection.h"

#include <X11/Xlib.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "core/keys/key_hook.h"

namespace quarnel {

namespace {

// Xlib's I/O error handler is one for the whole process, and the default one (which the
// toolkit's calls) prints a line on stderr. This one prints nothing, and each connection's exit
// handler then decides what the loss means: ours only mark their connection lost; the
// toolkit's connection keeps Xlib's default, exit(), which still ends the process, quietly.
int quiet_io_error(Display*) { return 0; }

}  // namespace

bool connect_patiently(const std::function<bool()>& connect) {
  for (int attempt = 0; attempt < 20; ++attempt) {
    if (connect()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

XConnection::XConnection() {
  static std::once_flag handler_installed;
  std::call_once(handler_installed, [] { XSetIOErrorHandler(quiet_io_error); });

  const char* name = std::getenv("DISPLAY");
  if (!name || !*name) throw HookError("nessun display X (DISPLAY non impostato)");
  if (!connect_patiently([&] { return (display_ = XOpenDisplay(name)) != nullptr; }))
    throw HookError(std::string("impossibile aprire il display X ") + name);
  XSetIOErrorExitHandler(display_, on_lost, this);
}

// Closing a lost connection reports the loss once more, to this object still.
XConnection::~XConnection() { XCloseDisplay(display_); }

void XConnection::check() const {
  if (lost_) throw_lost();
}

void XConnection::throw_lost() { throw HookError("connessione al server X interrotta"); }

void XConnection::on_lost(Display*, void* self) { static_cast<XConnection*>(self)->lost_ = true; }

}  // namespace quarnel
