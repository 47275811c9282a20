#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "core/config.h"
#include "core/sender_fn.h"

namespace quarnel {

class OSCError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An OSC-over-UDP client for one destination, built for one use and dropped after it.
// Each message goes out as one datagram with a single int32 argument.
class OSCSender {
 public:
  // Throws OSCError for an empty host or a port outside 1-65535; the host is resolved at send.
  OSCSender(const std::string& host, int port);

  // Throws OSCError with the system's reason (unknown host, unreachable network, ...).
  void send(const std::string& address, std::int32_t value);

 private:
  struct AddressDeleter {
    void operator()(void* address) const;
  };
  std::unique_ptr<void, AddressDeleter> address_;
};

// The sender for a record's `ip` and `port`.
OSCSender sender_for(const Config& cfg);

// The same, as the key listener takes its senders.
SendFn open_osc_sender(const Config& cfg);

}  // namespace quarnel
