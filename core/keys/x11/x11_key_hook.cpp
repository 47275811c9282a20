#include "core/keys/x11/x11_key_hook.h"

#include <poll.h>

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xproto.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <utility>

#include "core/error_text.h"
#include "core/keys/x11/own_window_focus.h"
#include "core/keys/x11/x_connection.h"
#include "core/keys/x11/x_key_map.h"
#include "core/keys/x11/x_recording.h"

namespace quarnel {

namespace {

using Clock = std::chrono::steady_clock;

// The server's time stamps are milliseconds on its own clock, 32 bits wide. The difference to
// this process's monotonic clock is fixed but for the delivery delay; the smallest difference
// seen is the one without delay, and a time stamp maps to now minus the delay beyond it.
class ServerClock {
 public:
  Clock::time_point local_time(Time server_time) {
    const Clock::time_point now = Clock::now();
    const auto now_ms = static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count());
    const std::uint32_t difference = now_ms - static_cast<std::uint32_t>(server_time);
    if (!least_ || static_cast<std::int32_t>(difference - *least_) < 0) least_ = difference;
    return now - std::chrono::milliseconds(static_cast<std::int32_t>(difference - *least_));
  }

 private:
  std::optional<std::uint32_t> least_;
};

// A first sample of the server's clock, so that even the first key is timed: a property change
// on a window of our own comes back with the server's time.
void sample_server_time(Display* display, ServerClock& clock) {
  XSetWindowAttributes attributes{};
  attributes.event_mask = PropertyChangeMask;
  const Window window = XCreateWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0,
                                      InputOnly, CopyFromParent, CWEventMask, &attributes);
  const Atom atom = XInternAtom(display, "OSC_QUARNEL_CLOCK", False);
  XChangeProperty(display, window, atom, XA_INTEGER, 8, PropModeReplace, nullptr, 0);
  XSync(display, False);
  XEvent event;
  if (XCheckTypedWindowEvent(display, window, PropertyNotify, &event))
    clock.local_time(event.xproperty.time);
  XDestroyWindow(display, window);
}

// An XKB-aware client (Xlib becomes one by itself) gets no core MappingNotify: it has to ask for
// XKB's own notices of a changed or replaced keyboard map. Returns their event type, or -1.
int select_keyboard_map_changes(Display* display) {
  int opcode = 0, event_base = 0, error_base = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
  if (!XkbQueryExtension(display, &opcode, &event_base, &error_base, &major, &minor)) return -1;
  const unsigned int changes = XkbMapNotifyMask | XkbNewKeyboardNotifyMask;
  XkbSelectEvents(display, XkbUseCoreKbd, changes, changes);
  return event_base;
}

// The server sends what it recorded with its other output, when it next writes to any client. A
// key that some client takes is such output; a key that none takes (the focus on the root
// window, and nobody there asks for keys) would wait for the next unrelated event, its repeats
// too. Asking for the root window's keys makes every such key output for this connection. They
// are read and dropped: the recording is the record. Asked for once the recording runs, so that
// the root's event masks tell any client (a test among them) that keys are heard from then on.
void take_unclaimed_keys(Display* display) {
  XSelectInput(display, DefaultRootWindow(display), KeyPressMask | KeyReleaseMask);
  XFlush(display);
}

// Whether the focus is in `own` right now; the recording tells every change after this.
bool has_focus_now(Display* display, Window own) {
  Window focus = 0;
  int revert_to = 0;
  XGetInputFocus(display, &focus, &revert_to);
  return own != 0 && focus == own;
}

}  // namespace

void X11KeyHook::stop() { stop_.raise(); }

void X11KeyHook::run(const Callback& on_press) {
  const int stop_fd = stop_.fd();
  const XConnection control;
  Display* display = control.get();
  const int keyboard_map_event = select_keyboard_map_changes(display);
  XKeyMap keys(display);
  ServerClock clock;
  sample_server_time(display, clock);

  // Runs inside the reading of the stream: it must not throw.
  XRecording recording([&](const xEvent& event) {
    const int type = event.u.u.type;
    if ((type & 0x7f) == KeyPress) {
      const auto& key = event.u.keyButtonPointer;
      const OwnWindowFocus::Keys went = focus_.keys();
      on_press(Press(keys.key_for(event.u.u.detail), keys.modified(key.state),
                     clock.local_time(key.time), went == OwnWindowFocus::Keys::own_window,
                     went == OwnWindowFocus::Keys::foreign_grab ? focus_.grab_number() : 0));
    } else if (type == FocusIn || type == FocusOut) {
      // Every window's, so that a grab's window tells whose it is. Not one a client sent (the
      // top bit of its type): only the server's own say where keys go.
      focus_.changed({static_cast<std::uint32_t>(event.u.focus.window), type == FocusIn,
                      event.u.u.detail, event.u.focus.mode},
                     static_cast<std::uint32_t>(own_window()));
    }
  });

  pollfd watched[] = {
      {ConnectionNumber(display), POLLIN, 0}, {recording.fd(), POLLIN, 0}, {stop_fd, POLLIN, 0}};
  for (bool listening_told = false;;) {
    // A changed keyboard map first: the keys that came with the news of it were typed on it.
    while (XPending(display)) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == keyboard_map_event ||
          (event.type == MappingNotify && event.xmapping.request != MappingPointer))
        keys.reload(display);
    }
    control.check();
    recording.read();
    if (recording.started() && !std::exchange(listening_told, true)) {
      // From here on every key and every focus change is in the stream.
      focus_.start(has_focus_now(display, own_window()), recording.client_id_mask());
      take_unclaimed_keys(display);
      listening();
    }
    if (poll(watched, 3, -1) < 0) {
      if (errno == EINTR) continue;
      throw HookError("attesa degli eventi X: " + errno_text());
    }
    if (watched[2].revents & POLLIN) return;
    if ((watched[0].revents | watched[1].revents) & (POLLERR | POLLHUP)) XConnection::throw_lost();
  }
}

}  // namespace quarnel
