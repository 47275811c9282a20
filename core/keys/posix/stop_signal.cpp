/*
 * Holds a failed eventfd creation back instead of throwing: raise() then does nothing, and fd()
 * throws the saved text to whoever is about to wait on it.
 */
#include "core/keys/posix/stop_signal.h"

#include <sys/eventfd.h>

#include <cstdint>

#include "core/error_text.h"
#include "core/keys/key_hook.h"

namespace quarnel {

StopSignal::StopSignal() : event_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (!event_) error_ = "eventfd: " + errno_text();
}

void StopSignal::raise() {
  const std::uint64_t one = 1;
  if (event_) [[maybe_unused]]
    auto written = write(event_.get(), &one, sizeof one);
}

int StopSignal::fd() const {
  if (!event_) throw HookError(error_);
  return event_.get();
}

}  // namespace quarnel
