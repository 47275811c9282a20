#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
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
  // 0: a free port chosen by the system. `address` is one of loopback's (127.0.0.0/8).
  explicit UDPReceiver(int port = 0, const char* address = "127.0.0.1");
  ~UDPReceiver();

  int port() const { return port_; }
  std::optional<Datagram> receive(std::chrono::milliseconds timeout);

 private:
  int socket_ = -1;
  int port_ = 0;
};

// Reads a receiver on a thread of its own, for a test that makes more datagrams than the
// socket keeps (a held key sends hundreds).
class DatagramCollector {
 public:
  explicit DatagramCollector(UDPReceiver& receiver);
  ~DatagramCollector();

  DatagramCollector(const DatagramCollector&) = delete;
  DatagramCollector& operator=(const DatagramCollector&) = delete;

  // Everything that has arrived, once `quiet` has passed without a datagram.
  std::vector<Datagram> when_quiet(
      std::chrono::milliseconds quiet = std::chrono::milliseconds(300));

 private:
  std::mutex mutex_;
  std::vector<Datagram> datagrams_;
  std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
  std::atomic<bool> done_ = false;
  std::thread reader_;
};

// Decodes through liblo; an empty address marks bytes liblo does not accept as OSC.
OSCMessage decode(const Datagram& datagram);
std::vector<OSCMessage> decode(const std::vector<Datagram>& datagrams);

// How long a test waits for a message it counts on: far longer than any press takes, even on a
// machine busy with other work. Only a test that fails waits that long.
inline constexpr std::chrono::milliseconds MESSAGE_DEADLINE = std::chrono::seconds(10);

// Reads until `count` messages have arrived or `deadline` has passed, then whatever else has
// arrived by then, so that a message too many shows too.
std::vector<OSCMessage> receive_count(UDPReceiver& receiver, std::size_t count,
                                      std::chrono::milliseconds deadline = MESSAGE_DEADLINE);

// The same, whole: with the arrival times.
std::vector<Datagram> receive_datagrams(UDPReceiver& receiver, std::size_t count,
                                        std::chrono::milliseconds deadline = MESSAGE_DEADLINE);

// The messages that have arrived so far, without waiting for more.
std::vector<OSCMessage> receive_arrived(UDPReceiver& receiver);

}  // namespace quarnel::testing
