#pragma once

#include "core/config.h"
#include "core/host_resolver.h"

namespace quarnel {

// The record with its `ip` replaced by the numeric address `resolver` has for it, so that the
// sender built from it never looks a name up. Throws ResolveError when there is none in time.
Config with_numeric_host(const Config& cfg, HostResolver& resolver);

}  // namespace quarnel
