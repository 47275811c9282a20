#include "core/net/numeric_host.h"

namespace quarnel {

Config aimed_at(const Config& cfg, const std::string& address) {
  Config aimed = cfg;
  aimed["ip"] = address;
  return aimed;
}

Config with_numeric_host(const Config& cfg, HostResolver& resolver) {
  return aimed_at(cfg, resolver.address_for(required_text(cfg, "ip")));
}

}  // namespace quarnel
