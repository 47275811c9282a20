#include "core/keys/x11/x_recording.h"

#include <X11/extensions/recordconst.h>
#include <xcb/record.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>  // xcb_poll_for_reply: the many replies of one request

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "core/keys/key_hook.h"
#include "core/keys/x11/x_connection.h"

namespace quarnel {

namespace {

template <typename T>
using Freed = std::unique_ptr<T, decltype(&std::free)>;

template <typename T>
Freed<T> freed(T* pointer) {
  return Freed<T>(pointer, &std::free);
}

}  // namespace

XRecording::XRecording(Handler handler) : handler_(std::move(handler)) {
  const bool connected = connect_patiently([&] {
    connection_ = xcb_connect(nullptr, nullptr);
    if (!xcb_connection_has_error(connection_)) return true;
    xcb_disconnect(connection_);
    return false;
  });
  if (!connected) {
    const char* name = std::getenv("DISPLAY");
    throw HookError(std::string("impossibile aprire il display X ") + (name ? name : ""));
  }
  const xcb_query_extension_reply_t* record = xcb_get_extension_data(connection_, &xcb_record_id);
  if (!record || !record->present) {
    const bool lost = xcb_connection_has_error(connection_);
    xcb_disconnect(connection_);
    if (lost) XConnection::throw_lost();  // a server that went away is the better reason
    throw HookError("il server X non offre l'estensione RECORD");
  }

  // Key presses as the keyboard makes them, whichever client they go to: releases tell nothing
  // a press's own modifier state does not. Focus events as clients get them, so the program's
  // window shows where the keys went, in the same order.
  xcb_record_range_t ranges[2] = {};
  ranges[0].device_events = {XCB_KEY_PRESS, XCB_KEY_PRESS};
  ranges[1].delivered_events = {XCB_FOCUS_IN, XCB_FOCUS_OUT};
  const xcb_record_client_spec_t clients = XCB_RECORD_CS_ALL_CLIENTS;
  const xcb_record_context_t context = xcb_generate_id(connection_);
  const auto refused =
      freed(xcb_request_check(connection_, xcb_record_create_context_checked(
                                               connection_, context, 0, 1, 2, &clients, ranges)));
  if (refused || xcb_connection_has_error(connection_)) {
    xcb_disconnect(connection_);
    throw HookError("il server X rifiuta la registrazione degli eventi di tastiera");
  }
  enable_sequence_ = xcb_record_enable_context(connection_, context).sequence;
  xcb_flush(connection_);
}

// The server ends the recording, and frees the context with the connection that made it.
XRecording::~XRecording() { xcb_disconnect(connection_); }

int XRecording::fd() const { return xcb_get_file_descriptor(connection_); }

std::uint32_t XRecording::client_id_mask() const {
  return xcb_get_setup(connection_)->resource_id_mask;
}

void XRecording::read() {
  for (;;) {
    void* reply = nullptr;
    xcb_generic_error_t* error = nullptr;
    if (!xcb_poll_for_reply(connection_, enable_sequence_, &reply, &error)) break;
    const auto reply_freed = freed(static_cast<xcb_record_enable_context_reply_t*>(reply));
    const auto error_freed = freed(error);
    if (xcb_connection_has_error(connection_)) XConnection::throw_lost();
    if (error) throw HookError("il server X rifiuta la registrazione degli eventi di tastiera");
    if (!reply) throw HookError("il server X ha chiuso la registrazione degli eventi di tastiera");
    switch (reply_freed->category) {
      case XRecordStartOfData:
        started_ = true;
        break;
      case XRecordFromServer:
        // Focus events for clients of the other byte order come swapped; the program's own
        // window is a client of this machine's order.
        if (!reply_freed->client_swapped)
          take(xcb_record_enable_context_data(reply_freed.get()),
               static_cast<std::size_t>(xcb_record_enable_context_data_length(reply_freed.get())));
        break;
    }
  }
  // The server tells every client of a changed keyboard map; that is the control connection's
  // business. Only what has been read already: reading more here could take in a reply that
  // would then wait in the library's buffer, the descriptor quiet, until the next key.
  while (xcb_generic_event_t* event = xcb_poll_for_queued_event(connection_)) std::free(event);
  if (xcb_connection_has_error(connection_)) XConnection::throw_lost();
}

// One reply carries the events recorded since the last one, 32 bytes each.
void XRecording::take(const unsigned char* data, std::size_t size) {
  for (std::size_t at = 0; at + sizeof(xEvent) <= size; at += sizeof(xEvent)) {
    xEvent event;
    std::memcpy(&event, data + at, sizeof event);
    handler_(event);
  }
}

}  // namespace quarnel
