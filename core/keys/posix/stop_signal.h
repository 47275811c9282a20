#pragma once

#include <string>

#include "core/keys/posix/unique_fd.h"

namespace quarnel {

// Lets stop() end a hook's poll() from any thread, also before the hook has started waiting:
// an eventfd that becomes readable once raised and stays so.
class StopSignal {
 public:
  StopSignal();

  void raise();

  // The descriptor to poll for POLLIN. Throws HookError when the eventfd could not be made.
  int fd() const;

 private:
  UniqueFd event_;
  std::string error_;  // why there is no eventfd
};

}  // namespace quarnel
