#pragma once

#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/extensions/record.h>

#include <functional>

#include "core/keys/x11/x_connection.h"

namespace quarnel {

// The events the X server processes, through its RECORD extension: every key press of the
// keyboard as the server makes it (its auto-repeats included, with the modifier state and the
// server's time) and the focus events it delivers to clients, in one stream in the server's
// order. Recording grabs nothing and swallows nothing. The stream comes on a connection of its
// own, which serves nothing else; the context is made and ended on `control`.
class XRecording {
 public:
  using Handler = std::function<void(const xEvent& event)>;

  // Throws HookError when the server has no RECORD, or the recording cannot start.
  XRecording(const XConnection& control, const XConnection& stream, Handler handler);
  // Ends the recording, then takes what the server still sends, so the stream's connection
  // closes without waiting.
  ~XRecording();

  XRecording(const XRecording&) = delete;
  XRecording& operator=(const XRecording&) = delete;

  // Whether the server has started sending: from then on no event is missed.
  bool started() const { return started_; }

  // Hands every event that has arrived to the handler; call when the stream's connection is
  // readable.
  void read();

 private:
  static void intercepted(XPointer self, XRecordInterceptData* data);

  const XConnection& control_;
  const XConnection& stream_;
  Handler handler_;
  XRecordContext context_ = 0;
  bool started_ = false;
};

}  // namespace quarnel
