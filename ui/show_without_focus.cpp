#include "ui/show_without_focus.h"

#include <QApplication>
#include <QWidget>

#ifdef Q_OS_WIN
#include <windows.h>
#endif
#ifdef Q_OS_LINUX
#include <xcb/xcb.h>

#include <QGuiApplication>
#include <cstdlib>
#include <cstring>
#include <memory>
#endif

namespace quarnel {

namespace {

#ifdef Q_OS_LINUX
xcb_atom_t atom(xcb_connection_t* connection, const char* name) {
  const std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
      xcb_intern_atom_reply(
          connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(strlen(name)), name),
          nullptr),
      &std::free);
  return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

// Whether the window manager holds the window iconic (ICCCM's WM_STATE), asked of the server
// itself: Qt hears of a minimise only when its event loop gets there, and a second start can
// come first.
bool iconic(xcb_connection_t* connection, xcb_window_t window) {
  const xcb_atom_t wm_state = atom(connection, "WM_STATE");
  const std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
      xcb_get_property_reply(
          connection, xcb_get_property(connection, 0, window, wm_state, wm_state, 0, 1), nullptr),
      &std::free);
  constexpr uint32_t ICONIC_STATE = 3;
  return reply && reply->format == 32 && xcb_get_property_value_length(reply.get()) >= 4 &&
         *static_cast<const uint32_t*>(xcb_get_property_value(reply.get())) == ICONIC_STATE;
}

// EWMH's demand for attention, asked of the window manager each time: Qt's own alert() asks
// once per run, since it never learns that the window manager dropped the state when the user
// looked.
void demand_attention(xcb_connection_t* connection, xcb_window_t window) {
  xcb_client_message_event_t message{};
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = window;
  message.type = atom(connection, "_NET_WM_STATE");
  constexpr uint32_t ADD = 1, FROM_APPLICATION = 1;
  message.data.data32[0] = ADD;
  message.data.data32[1] = atom(connection, "_NET_WM_STATE_DEMANDS_ATTENTION");
  message.data.data32[3] = FROM_APPLICATION;
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
  xcb_send_event(connection, 0, root,
                 XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&message));
}

// False when this is no X11 session.
bool show_on_x11(QWidget& window) {
  const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (!x11 || !x11->connection()) return false;
  xcb_connection_t* connection = x11->connection();
  const auto handle = static_cast<xcb_window_t>(window.winId());
  // A window manager maps a minimised window only to activate it (ICCCM's way back from iconic
  // is a map request), so a minimised window asks for attention instead.
  if (iconic(connection, handle))
    demand_attention(connection, handle);
  else
    window.raise();  // a restack request: window managers raise it or ignore it, never focus it
  xcb_flush(connection);
  return true;
}
#endif

}  // namespace

void show_without_focus(QWidget& window) {
#ifdef Q_OS_WIN
  const HWND handle = reinterpret_cast<HWND>(window.winId());
  // SW_RESTORE and SetForegroundWindow would activate it; these two leave the foreground alone.
  if (IsIconic(handle)) ShowWindow(handle, SW_SHOWNOACTIVATE);
  SetWindowPos(handle, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  return;
#else
#ifdef Q_OS_LINUX
  if (show_on_x11(window)) return;
#endif
  // A Wayland client may neither restack nor restore itself: the compositor shows the request.
  QApplication::alert(&window);
#endif
}

}  // namespace quarnel
