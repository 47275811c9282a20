#pragma once

#include "core/press/press_priority.h"

namespace quarnel {

// RealtimeKit, the system service through which a desktop user's program gets real-time
// scheduling without privileges of its own, reached over the system bus; empty where there is
// no such service to ask.
RealtimeGrant realtime_kit_grant();

}  // namespace quarnel
