#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/osc_message.h"

namespace quarnel::testing {

struct Datagram {
  std::vector<std::uint8_t> bytes;
  std::chrono::system_clock::time_point arrived;  // by the kernel, as the datagram came in
};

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

// How long a test waits for a message it counts on: far longer than any press takes, even on a
// machine busy with other work. Only a test that fails waits that long.
inline constexpr std::chrono::milliseconds MESSAGE_DEADLINE = std::chrono::seconds(10);

// Reads until `count` messages have arrived or `deadline` has passed, then whatever else has
// arrived by then, so that a message too many shows too.
std::vector<OSCMessage> receive_count(UDPReceiver& receiver, std::size_t count,
                                      std::chrono::milliseconds deadline = MESSAGE_DEADLINE);

// The messages that have arrived so far, without waiting for more.
std::vector<OSCMessage> receive_arrived(UDPReceiver& receiver);

}  // namespace quarnel::testing
