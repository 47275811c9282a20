#pragma once

#include <string>

#include "core/net/host_resolver.h"
#include "core/settings/config.h"

namespace quarnel {

// The record with its `ip` replaced by `address`, numeric, so that the sender built from it
// never looks a name up.
Config aimed_at(const Config& cfg, const std::string& address);

// The record aimed at the numeric address `resolver` has for its `ip`, waiting for a first
// lookup if need be. Throws ResolveError when there is none in time.
Config with_numeric_host(const Config& cfg, HostResolver& resolver);

}  // namespace quarnel
