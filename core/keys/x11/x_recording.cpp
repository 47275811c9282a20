#include "core/keys/x11/x_recording.h"

#include <sys/socket.h>

#include <cstring>
#include <memory>
#include <utility>

#include "core/keys/key_hook.h"

namespace quarnel {

XRecording::XRecording(const XConnection& control, const XConnection& stream, Handler handler)
    : control_(control), stream_(stream), handler_(std::move(handler)) {
  Display* display = control.get();
  // Asked first: the library's own query would print a line on stderr for a missing extension.
  int opcode = 0, first_event = 0, first_error = 0, major = 0, minor = 0;
  if (!XQueryExtension(display, "RECORD", &opcode, &first_event, &first_error) ||
      !XRecordQueryVersion(display, &major, &minor)) {
    control.check();  // a server that went away meanwhile is the better reason
    throw HookError("il server X non offre l'estensione RECORD");
  }

  // Key presses as the keyboard makes them, whichever client they go to: releases tell nothing
  // a press's own modifier state does not. Focus events as clients get them, so the program's
  // window shows where the keys went, in the same order.
  const std::unique_ptr<XRecordRange, decltype(&XFree)> keys(XRecordAllocRange(), XFree);
  const std::unique_ptr<XRecordRange, decltype(&XFree)> focus(XRecordAllocRange(), XFree);
  if (!keys || !focus) throw HookError("memoria esaurita per la registrazione degli eventi X");
  keys->device_events = {KeyPress, KeyPress};
  focus->delivered_events = {FocusIn, FocusOut};
  XRecordRange* ranges[] = {keys.get(), focus.get()};
  XRecordClientSpec clients = XRecordAllClients;
  context_ = XRecordCreateContext(display, 0, &clients, 1, ranges, 2);
  XSync(display, False);  // the context exists before the other connection names it
  control.check();
  if (!context_ || !XRecordEnableContextAsync(stream.get(), context_, intercepted,
                                              reinterpret_cast<XPointer>(this))) {
    if (context_) XRecordFreeContext(display, context_);
    throw HookError("il server X rifiuta la registrazione degli eventi di tastiera");
  }
  XFlush(stream.get());
}

XRecording::~XRecording() {
  if (control_.lost()) {
    // Nothing can end the recording now, and the stream's connection would wait for its end
    // when it closes: it is cut instead.
    if (!stream_.lost()) shutdown(ConnectionNumber(stream_.get()), SHUT_RDWR);
    return;
  }
  XRecordDisableContext(control_.get(), context_);
  XSync(control_.get(), False);
  // The rest of the stream, up to its end, while the handler is still there to take it.
  if (!stream_.lost()) XSync(stream_.get(), False);
  XRecordFreeContext(control_.get(), context_);
  XSync(control_.get(), False);
}

void XRecording::read() { XRecordProcessReplies(stream_.get()); }

void XRecording::intercepted(XPointer self, XRecordInterceptData* data) {
  auto& recording = *reinterpret_cast<XRecording*>(self);
  if (data->category == XRecordStartOfData) {
    recording.started_ = true;
  } else if (data->category == XRecordFromServer && !data->client_swapped &&
             data->data_len * 4 >= sizeof(xEvent)) {
    // Focus events for clients of the other byte order come swapped; the program's own window
    // is a client of this machine's order.
    xEvent event;
    std::memcpy(&event, data->data, sizeof event);
    recording.handler_(event);
  }
  XRecordFreeData(data);
}

}  // namespace quarnel
