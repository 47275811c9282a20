#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace quarnel::testing {

struct Datagram {
  std::vector<std::uint8_t> bytes;
  std::chrono::system_clock::time_point arrived;  // by the kernel, as the datagram came in
};

// An OSC message as liblo's own decoder reads it; only int arguments are expected.
struct OSCMessage {
  std::string address;
  std::string types;
  std::vector<std::int32_t> values;

  bool operator==(const OSCMessage&) const = default;
};

// How a test failure shows one, e.g. /slide/next i 1.
inline void PrintTo(const OSCMessage& message, std::ostream* out) {
  *out << message.address << ' ' << message.types;
  for (std::int32_t value : message.values) *out << ' ' << value;
}

// The messages a press sends with the default addresses.
inline const OSCMessage NEXT_1{"/slide/next", "i", {1}};
inline const OSCMessage NEXT_0{"/slide/next", "i", {0}};
inline const OSCMessage PREV_1{"/slide/prev", "i", {1}};
inline const OSCMessage PREV_0{"/slide/prev", "i", {0}};
using Messages = std::vector<OSCMessage>;

// A plain UDP socket on 127.0.0.1 that records what arrives, with its arrival time.
class UDPReceiver {
 public:
  explicit UDPReceiver(int port = 0);  // 0: a free port chosen by the system
  ~UDPReceiver();

  int port() const { return port_; }
  std::optional<Datagram> receive(std::chrono::milliseconds timeout);

 private:
  int socket_ = -1;
  int port_ = 0;
};

// Decodes through liblo; an empty address marks bytes liblo does not accept as OSC.
OSCMessage decode(const Datagram& datagram);

// Reads messages until `timeout` passes without one.
std::vector<OSCMessage> receive_all(
    UDPReceiver& receiver, std::chrono::milliseconds timeout = std::chrono::milliseconds(150));

}  // namespace quarnel::testing
