#include "core/numeric_host.h"

namespace quarnel {

Config with_numeric_host(const Config& cfg, HostResolver& resolver) {
  Config resolved = cfg;
  resolved["ip"] = resolver.address_for(required_text(cfg, "ip"));
  return resolved;
}

}  // namespace quarnel
