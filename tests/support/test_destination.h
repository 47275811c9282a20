#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "core/net/sender_fn.h"
#include "tests/support/osc_message.h"

namespace quarnel::testing {

struct Arrival {
  OSCMessage message;
  std::chrono::system_clock::time_point arrived;
};

// Where a test's presses go, and what arrived there. Where liblo is built, it is the program's
// OSC sender aimed at a UDP receiver on loopback, each datagram decoded by liblo; where it is not
// (the Windows cross build), a recorder of what the listener asked to send.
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

// The messages that have arrived so far, without waiting for more.
inline std::vector<OSCMessage> receive_arrived(TestDestination& destination) {
  std::vector<OSCMessage> messages;
  while (std::optional<Arrival> arrival = destination.receive(std::chrono::milliseconds(0)))
    messages.push_back(std::move(arrival->message));
  return messages;
}

// Reads until `count` messages have arrived or `deadline` has passed, then whatever else has
// arrived by then, so that a message too many shows too. Only a test that fails waits that long.
inline std::vector<OSCMessage> receive_count(
    TestDestination& destination, std::size_t count,
    std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point end = Clock::now() + deadline;
  std::vector<OSCMessage> messages;
  while (messages.size() < count) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now());
    if (left.count() <= 0) break;
    std::optional<Arrival> arrival = destination.receive(left);
    if (!arrival) break;
    messages.push_back(std::move(arrival->message));
  }
  for (OSCMessage& more : receive_arrived(destination)) messages.push_back(std::move(more));
  return messages;
}

}  // namespace quarnel::testing
