#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/net/sender_fn.h"

namespace quarnel {

class OSCError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An OSC-over-UDP client for one destination, built for one use and dropped after it.
// Each message goes out as one datagram with its argument (an int32, a float32 or none), from a
// socket of its own.
class OSCSender {
 public:
  // `address` is an IPv4 address in network byte order: a name is the resolver's to look up, off
  // the press's path. Throws OSCError for a port outside 1-65535.
  OSCSender(std::uint32_t address, int port);
  ~OSCSender();

  OSCSender(const OSCSender&) = delete;
  OSCSender& operator=(const OSCSender&) = delete;

  // Throws OSCError with the system's reason (unreachable network, ...).
  void send(const std::string& address, OSCArgument argument);

 private:
  std::intptr_t socket_;
  std::uint32_t address_;  // IPv4, in network byte order
  std::uint16_t port_;     // in network byte order
};

// An OSC-over-UDP client whose socket is connected to its one destination, so that it hears
// the destination's answer when nothing receives on the port (ICMP "port unreachable", which
// the system reports only on a connected socket). The Test sends through it; presses do not,
// since the answer comes too late to matter for a cue.
class ConnectedOSCSender {
 public:
  // Throws OSCError as OSCSender does, or with the system's reason when the destination cannot
  // be reached at all (no route to it).
  ConnectedOSCSender(std::uint32_t address, int port);
  ~ConnectedOSCSender();

  ConnectedOSCSender(const ConnectedOSCSender&) = delete;
  ConnectedOSCSender& operator=(const ConnectedOSCSender&) = delete;

  // Throws OSCError with the system's reason. The report of a closed port that an earlier
  // datagram earned is noted, and this message still goes out.
  void send(const std::string& address, OSCArgument argument);

  // Whether the destination has said that no program receives on the port, waiting at most
  // `wait` for its answer. Silence proves nothing: UDP confirms no delivery, and a firewall
  // may drop the report. Another failure reported in that time (a router's "host unreachable")
  // throws OSCError with the system's reason.
  bool port_closed(std::chrono::milliseconds wait);

 private:
  // Sends one datagram; false when the system reports a closed port instead of sending it.
  bool send_once(const std::vector<char>& datagram);

  std::intptr_t socket_;
  bool refused_ = false;
};

// The sender for an address and port, as the key listener takes its senders.
SendFn open_osc_sender(std::uint32_t address, int port);

}  // namespace quarnel
