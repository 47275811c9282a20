// The least any global-key-to-OSC listener can do on X11: an XInput2 raw key event on the root
// window, then one sendto() of a datagram built in advance. No file, no log, no queue. With
// "record", the same through the RECORD extension, which the program listens by (it carries the
// server's auto-repeats and modifier state, which raw events lack): what that choice costs.
// Usage: floor_listener PORT [record]
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <xcb/record.h>
#include <xcb/xcbext.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

int udp = -1;
sockaddr_in destination{};
int right = 0;
const unsigned char NEXT_1[20] = {'/', 's', 'l', 'i', 'd', 'e', '/', 'n', 'e', 'x',
                                  't', 0,   ',', 'i', 0,   0,   0,   0,   0,   1};

void send_next() {
  sendto(udp, NEXT_1, sizeof NEXT_1, 0, reinterpret_cast<sockaddr*>(&destination),
         sizeof destination);
}

int listen_raw(Display* display) {
  int opcode = 0, event = 0, error = 0, major = 2, minor = 1;
  if (!XQueryExtension(display, "XInputExtension", &opcode, &event, &error) ||
      XIQueryVersion(display, &major, &minor) != Success)
    return 1;
  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
  XISetMask(bits, XI_RawKeyPress);
  XIEventMask mask{XIAllMasterDevices, sizeof bits, bits};
  XISelectEvents(display, DefaultRootWindow(display), &mask, 1);
  XSync(display, False);
  for (;;) {
    XEvent event_data;
    XNextEvent(display, &event_data);
    XGenericEventCookie* cookie = &event_data.xcookie;
    if (cookie->type != GenericEvent || cookie->extension != opcode ||
        !XGetEventData(display, cookie))
      continue;
    if (cookie->evtype == XI_RawKeyPress && static_cast<XIRawEvent*>(cookie->data)->detail == right)
      send_next();
    XFreeEventData(display, cookie);
  }
}

// As the program does: the stream through libxcb on a connection of its own, and the root
// window's unclaimed keys on the first, so that the server sends the stream at once.
int listen_record(Display* control) {
  xcb_connection_t* stream = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(stream)) return 1;
  XSelectInput(control, DefaultRootWindow(control), KeyPressMask);
  XSync(control, False);
  xcb_record_range_t keys{};
  keys.device_events = {XCB_KEY_PRESS, XCB_KEY_PRESS};
  const xcb_record_client_spec_t clients = XCB_RECORD_CS_ALL_CLIENTS;
  const xcb_record_context_t context = xcb_generate_id(stream);
  xcb_record_create_context(stream, context, 0, 1, 1, &clients, &keys);
  const unsigned int sequence = xcb_record_enable_context(stream, context).sequence;
  xcb_flush(stream);
  pollfd watched[] = {{xcb_get_file_descriptor(stream), POLLIN, 0},
                      {ConnectionNumber(control), POLLIN, 0}};
  for (;;) {
    void* reply = nullptr;
    xcb_generic_error_t* error = nullptr;
    while (xcb_poll_for_reply(stream, sequence, &reply, &error) && reply) {
      auto* recorded = static_cast<xcb_record_enable_context_reply_t*>(reply);
      const std::uint8_t* data = xcb_record_enable_context_data(recorded);
      const int size = xcb_record_enable_context_data_length(recorded);
      for (int at = 0; recorded->category == 0 && at + 32 <= size; at += 32)
        if ((data[at] & 0x7f) == KeyPress && data[at + 1] == right) send_next();
      std::free(reply);
    }
    while (XPending(control)) {
      XEvent event;
      XNextEvent(control, &event);
    }
    poll(watched, 2, -1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  Display* display = XOpenDisplay(nullptr);
  if (!display) return 1;
  right = XKeysymToKeycode(display, XK_Right);
  udp = socket(AF_INET, SOCK_DGRAM, 0);
  destination.sin_family = AF_INET;
  destination.sin_port = htons(static_cast<std::uint16_t>(std::atoi(argv[1])));
  destination.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool record = argc > 2 && std::strcmp(argv[2], "record") == 0;
  return record ? listen_record(display) : listen_raw(display);
}
