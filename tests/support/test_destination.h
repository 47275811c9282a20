#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "core/sender_fn.h"
#include "tests/support/osc_message.h"

namespace quarnel::testing {

struct Arrival {
  OSCMessage message;
  std::chrono::system_clock::time_point arrived;
};

// Where a test's presses go, and what arrived there. Where the program's OSC sender is built,
// it is that sender (liblo) aimed at a UDP receiver on loopback, each datagram decoded by liblo;
// where it is not (the Windows cross build), a recorder of what the listener asked to send.
class TestDestination {
 public:
  // Whether sender() is the program's own OSC sender, whose refusals (a port out of range, an
  // unknown host) a case may count on.
  static const bool is_osc_sender;

  TestDestination();
  ~TestDestination();

  int port() const;

  // For on_press and KeyListener: opens senders for a record's destination, which reach this one
  // when the record is aimed at 127.0.0.1 and this port.
  OpenSenderFn sender();

  std::optional<Arrival> receive(std::chrono::milliseconds timeout);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Reads messages until `timeout` passes without one.
inline std::vector<OSCMessage> receive_all(
    TestDestination& destination,
    std::chrono::milliseconds timeout = std::chrono::milliseconds(150)) {
  std::vector<OSCMessage> messages;
  while (std::optional<Arrival> arrival = destination.receive(timeout))
    messages.push_back(std::move(arrival->message));
  return messages;
}

}  // namespace quarnel::testing
