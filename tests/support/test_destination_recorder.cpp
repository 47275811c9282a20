#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>

#include "core/ipv4_lookup.h"
#include "tests/support/test_destination.h"

namespace quarnel::testing {

const bool TestDestination::is_osc_sender = false;

namespace {

// Whether a UDP sender opened for `cfg` would reach 127.0.0.1 on `port`: a numeric address in any
// form the system's resolver reads as a number ("127.1" too), never a name.
bool aimed_at_loopback(const Config& cfg, int port) {
  const Config ip = cfg.value("ip", Config());
  if (!ip.is_string() || cfg.value("port", Config()) != port) return false;
  const std::string& host = ip.get_ref<const std::string&>();
  return is_numeric_ipv4(host) && lookup_ipv4(host) == "127.0.0.1";
}

}  // namespace

struct TestDestination::Impl {
  static constexpr int PORT = 9123;

  std::mutex mutex;
  std::condition_variable arrived;
  std::deque<Arrival> messages;
};

TestDestination::TestDestination() : impl_(std::make_unique<Impl>()) {}
TestDestination::~TestDestination() = default;

int TestDestination::port() const { return Impl::PORT; }

OpenSenderFn TestDestination::sender() {
  return [impl = impl_.get()](const Config& cfg) -> SendFn {
    // Opened for any destination, as a UDP sender is; only those aimed here arrive.
    const bool here = aimed_at_loopback(cfg, Impl::PORT);
    return [impl, here](const std::string& address, std::int32_t value) {
      if (!here) return;
      std::lock_guard lock(impl->mutex);
      impl->messages.push_back({{address, "i", {value}}, std::chrono::system_clock::now()});
      impl->arrived.notify_all();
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
