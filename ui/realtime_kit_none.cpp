#include "ui/realtime_kit.h"

namespace quarnel {

RealtimeGrant realtime_kit_grant() { return {}; }

}  // namespace quarnel
