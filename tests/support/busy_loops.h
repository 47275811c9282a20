#pragma once

#include <sys/types.h>

#include <vector>

namespace quarnel::testing {

// One spinning process per core, as a presentation program that renders a transition while the
// presenter presses the key. They run until dropped.
class BusyLoops {
 public:
  explicit BusyLoops(unsigned count);
  ~BusyLoops();
  BusyLoops(const BusyLoops&) = delete;
  BusyLoops& operator=(const BusyLoops&) = delete;

 private:
  std::vector<pid_t> pids_;
};

}  // namespace quarnel::testing
