#include "core/keys/x11/x_connection.h"

#include <X11/Xlib.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "core/keys/key_hook.h"

namespace quarnel {

namespace {

// Xlib's I/O error handler is one for the whole process, and the toolkit's (which prints and
// exits) is already in place. Ours stays quiet for our own connections, whose exit handler
// takes over, and hands every other connection to the handler it replaced.
std::mutex ours_mutex;
std::vector<Display*> ours;
std::atomic<XIOErrorHandler> others = nullptr;  // the handler ours replaced

int on_io_error(Display* display) {
  {
    std::lock_guard lock(ours_mutex);
    if (std::find(ours.begin(), ours.end(), display) != ours.end()) return 0;
  }
  return others.load()(display);
}

}  // namespace

XConnection::XConnection() {
  static std::once_flag handler_installed;
  std::call_once(handler_installed, [] { others = XSetIOErrorHandler(on_io_error); });

  const char* name = std::getenv("DISPLAY");
  if (!name || !*name) throw HookError("nessun display X (DISPLAY non impostato)");
  display_ = XOpenDisplay(name);
  if (!display_) throw HookError(std::string("impossibile aprire il display X ") + name);
  {
    std::lock_guard lock(ours_mutex);
    ours.push_back(display_);
  }
  XSetIOErrorExitHandler(display_, on_lost, this);
}

XConnection::~XConnection() {
  // Closing a lost connection reports the loss once more, to this object still.
  XCloseDisplay(display_);
  std::lock_guard lock(ours_mutex);
  ours.erase(std::find(ours.begin(), ours.end(), display_));
}

void XConnection::check() const {
  if (lost_) throw_lost();
}

void XConnection::throw_lost() { throw HookError("connessione al server X interrotta"); }

void XConnection::on_lost(Display*, void* self) { static_cast<XConnection*>(self)->lost_ = true; }

}  // namespace quarnel
