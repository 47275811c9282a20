// The least any global-key-to-OSC listener can do on X11: an XInput2 raw key event on the root
// window, then one sendto() of a datagram built in advance. No file, no log, no queue.
// Usage: floor_listener PORT
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  Display* display = XOpenDisplay(nullptr);
  if (!display) return 1;
  int opcode = 0, event = 0, error = 0, major = 2, minor = 1;
  if (!XQueryExtension(display, "XInputExtension", &opcode, &event, &error) ||
      XIQueryVersion(display, &major, &minor) != Success)
    return 1;
  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
  XISetMask(bits, XI_RawKeyPress);
  XIEventMask mask{XIAllMasterDevices, sizeof bits, bits};
  XISelectEvents(display, DefaultRootWindow(display), &mask, 1);
  XSync(display, False);
  const int right = XKeysymToKeycode(display, XK_Right);

  const int udp = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in destination{};
  destination.sin_family = AF_INET;
  destination.sin_port = htons(static_cast<std::uint16_t>(std::atoi(argv[1])));
  destination.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const unsigned char next_1[20] = {'/', 's', 'l', 'i', 'd', 'e', '/', 'n', 'e', 'x',
                                    't', 0,   ',', 'i', 0,   0,   0,   0,   0,   1};
  for (;;) {
    XEvent event_data;
    XNextEvent(display, &event_data);
    XGenericEventCookie* cookie = &event_data.xcookie;
    if (cookie->type != GenericEvent || cookie->extension != opcode ||
        !XGetEventData(display, cookie))
      continue;
    if (cookie->evtype == XI_RawKeyPress && static_cast<XIRawEvent*>(cookie->data)->detail == right)
      sendto(udp, next_1, sizeof next_1, 0, reinterpret_cast<sockaddr*>(&destination),
             sizeof destination);
    XFreeEventData(display, cookie);
  }
}
