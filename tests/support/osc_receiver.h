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

// Reads messages until `timeout` passes without one.
std::vector<OSCMessage> receive_all(
    UDPReceiver& receiver, std::chrono::milliseconds timeout = std::chrono::milliseconds(150));

}  // namespace quarnel::testing
