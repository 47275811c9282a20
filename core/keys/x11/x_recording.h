#pragma once

#include <X11/Xproto.h>

#include <cstdint>
#include <functional>

typedef struct xcb_connection_t xcb_connection_t;

namespace quarnel {

// The events the X server processes, through its RECORD extension: every key press of the
// keyboard as the server makes it (its auto-repeats included, with the modifier state and the
// server's time) and the focus events it delivers to clients, in one stream in the server's
// order. Recording grabs nothing and swallows nothing.
//
// The stream comes on a connection of its own, which serves nothing else, and through libxcb:
// Xlib's reading of a request's many replies (XRecordProcessReplies) now and then kept one back
// and stopped reading, so the keys stopped while the server kept sending. Closing the connection
// ends the recording, without waiting for the server.
class XRecording {
 public:
  using Handler = std::function<void(const xEvent& event)>;

  // Connects to DISPLAY and starts recording. Throws HookError when there is no display, or the
  // server has no RECORD or refuses it. `handler` must not throw.
  explicit XRecording(Handler handler);
  ~XRecording();

  XRecording(const XRecording&) = delete;
  XRecording& operator=(const XRecording&) = delete;

  // The connection's descriptor: poll it for POLLIN, then read().
  int fd() const;

  // The server's resource-id mask: the ids of one client's windows agree outside it.
  std::uint32_t client_id_mask() const;

  // Whether the server has started sending: from then on no event is missed.
  bool started() const { return started_; }

  // Hands every event that has arrived to the handler. Throws HookError when the connection is
  // lost or the server ended the recording.
  void read();

 private:
  void take(const unsigned char* data, std::size_t size);

  Handler handler_;
  xcb_connection_t* connection_ = nullptr;
  unsigned int enable_sequence_ = 0;
  bool started_ = false;
};

}  // namespace quarnel
