#include "core/net/osc_sender.h"
#include "tests/support/osc_receiver.h"
#include "tests/support/test_destination.h"

namespace quarnel::testing {

const bool TestDestination::is_osc_sender = true;

struct TestDestination::Impl {
  UDPReceiver receiver;
};

TestDestination::TestDestination() : impl_(std::make_unique<Impl>()) {}
TestDestination::~TestDestination() = default;

int TestDestination::port() const { return impl_->receiver.port(); }

OpenSenderFn TestDestination::sender() { return open_osc_sender; }

std::optional<Arrival> TestDestination::receive(std::chrono::milliseconds timeout) {
  std::optional<Datagram> datagram = impl_->receiver.receive(timeout);
  if (!datagram) return std::nullopt;
  return Arrival{decode(*datagram), datagram->arrived};
}

}  // namespace quarnel::testing
