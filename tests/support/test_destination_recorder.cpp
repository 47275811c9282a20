#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "core/settings/host_syntax.h"
#include "tests/support/test_destination.h"

namespace quarnel::testing {

const bool TestDestination::is_osc_sender = false;

namespace {

// The loopback port a sender for `address` and `port` reaches.
std::optional<int> loopback_port(std::uint32_t address, int port) {
  if (address != *ipv4_address("127.0.0.1")) return std::nullopt;
  return port;
}

}  // namespace

struct TestDestination::Impl {
  int port;
  std::mutex mutex;
  std::condition_variable arrived;
  std::deque<Arrival> messages;

  // Every recorder of the process by its port, so that a sender reaches whichever one it is
  // aimed at, as a datagram would.
  static inline std::mutex recorders_mutex;
  static inline std::map<int, Impl*> recorders;
  static inline int next_port = 9123;
};

TestDestination::TestDestination() : impl_(std::make_unique<Impl>()) {
  std::lock_guard lock(Impl::recorders_mutex);
  impl_->port = Impl::next_port++;
  Impl::recorders[impl_->port] = impl_.get();
}

TestDestination::~TestDestination() {
  std::lock_guard lock(Impl::recorders_mutex);
  Impl::recorders.erase(impl_->port);
}

int TestDestination::port() const { return impl_->port; }

OpenSenderFn TestDestination::sender() {
  return [](std::uint32_t address, int destination_port) -> SendFn {
    // Opened for any destination, as a UDP sender is; only those aimed at a recorder arrive.
    const std::optional<int> port = loopback_port(address, destination_port);
    return [port](const std::string& address, OSCArgument argument) {
      if (!port) return;
      std::lock_guard recorders_lock(Impl::recorders_mutex);
      const auto recorder = Impl::recorders.find(*port);
      if (recorder == Impl::recorders.end()) return;
      Impl& impl = *recorder->second;
      std::lock_guard lock(impl.mutex);
      OSCMessage message{address, "", {}};
      if (const auto* value = std::get_if<std::int32_t>(&argument)) {
        message.types = "i";
        message.values.push_back(*value);
      } else if (const auto* real = std::get_if<float>(&argument)) {
        message.types = "f";
        message.floats.push_back(*real);
      }
      impl.messages.push_back({message, std::chrono::system_clock::now()});
      impl.arrived.notify_all();
    };
  };
}

std::optional<Arrival> TestDestination::receive(std::chrono::milliseconds timeout) {
  std::unique_lock lock(impl_->mutex);
  if (!impl_->arrived.wait_for(lock, timeout, [this] { return !impl_->messages.empty(); }))
    return std::nullopt;
  Arrival first = std::move(impl_->messages.front());
  impl_->messages.pop_front();
  return first;
}

}  // namespace quarnel::testing
