#include "core/osc_sender.h"

#include <lo/lo.h>

#include <memory>

#include "core/port.h"

namespace quarnel {

void OSCSender::AddressDeleter::operator()(void* address) const {
  lo_address_free(static_cast<lo_address>(address));
}

OSCSender::OSCSender(const std::string& host, int port) {
  if (host.empty()) throw OSCError("indirizzo IP vuoto");
  // liblo would wrap a larger port silently (70000 goes to 4464), and port 0 is no destination.
  if (port < 1 || port > 65535)
    throw OSCError("porta " + std::to_string(port) + " fuori intervallo (1-65535)");
  address_.reset(lo_address_new(host.c_str(), std::to_string(port).c_str()));
  if (!address_) throw OSCError("impossibile creare il client OSC per " + host);
}

void OSCSender::send(const std::string& address, std::int32_t value) {
  auto destination = static_cast<lo_address>(address_.get());
  if (lo_send(destination, address.c_str(), "i", value) < 0) {
    const char* reason = lo_address_errstr(destination);
    throw OSCError(reason ? reason : "invio non riuscito");
  }
}

OSCSender sender_for(const Config& cfg) {
  return OSCSender(required_text(cfg, "ip"), port_from_config(required(cfg, "port")));
}

SendFn open_osc_sender(const Config& cfg) {
  // Shared, because a std::function must be copyable and the sender is not.
  auto sender = std::make_shared<OSCSender>(sender_for(cfg));
  return [sender](const std::string& address, std::int32_t value) { sender->send(address, value); };
}

}  // namespace quarnel
