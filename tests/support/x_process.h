#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

// Xlib's own names, declared here so that test files can include GoogleTest before the X
// headers, whose macros (None, Bool) would break it.
typedef struct _XDisplay Display;
typedef unsigned long Window;

namespace quarnel::testing {

// A connection to the test's X server (DISPLAY). On a loaded machine a connection is now and
// then refused at the first try; a second later it is taken. Throws std::runtime_error when the
// server does not answer within that second. Its loss does not end the test program.
Display* open_test_display();

// The mapped top-level windows of process `pid` on `display`: its main window, and a menu or list
// popped up over it; under a window manager, the windows inside its frames.
std::vector<Window> mapped_windows_of(Display* display, pid_t pid);

// The first mapped top-level window of process `pid` on `display`, once there is one; 0 when
// none appears within `timeout`.
Window wait_for_window_of(Display* display, pid_t pid, std::chrono::milliseconds timeout);

// What a window manager's close button does: WM_DELETE_WINDOW to `window`.
void request_close(Display* display, Window window);

// Whether a key hook hears the keys of `display` within `timeout`: the program's X11 hook asks
// for the root window's keys once its recording runs, and no other client of a test session
// (nor a window manager, which grabs its keys) asks for them there.
bool wait_until_keys_are_heard(Display* display,
                               std::chrono::milliseconds timeout = std::chrono::seconds(30));

// Presses and releases the key with `keysym` through XTest, as a keyboard would.
void press_key(Display* display, unsigned long keysym);

// How long `window` takes to answer a _NET_WM_PING, as a window manager asks whether a window
// still responds: the client answers from its event loop, so a busy GUI thread answers late.
// None when no answer comes within `timeout`.
std::optional<std::chrono::milliseconds> ping_window(Window window,
                                                     std::chrono::milliseconds timeout);

// The process of the X server behind `display`, found through its local socket, for a test that
// stops or ends the server; -1 when it cannot be told.
pid_t x_server_pid(Display* display);

// The window's title (WM_NAME); empty when it has none.
std::string window_title(Display* display, Window window);

// The resident memory of process `pid`, in KiB; -1 when it cannot be read.
long resident_kib(pid_t pid);

}  // namespace quarnel::testing
