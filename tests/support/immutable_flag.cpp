#include "tests/support/immutable_flag.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "core/keys/posix/unique_fd.h"

namespace quarnel::testing {

ImmutableFlag::ImmutableFlag(std::filesystem::path path) : path_(std::move(path)) {
  set_ = change(true);
}

ImmutableFlag::~ImmutableFlag() {
  if (set_) change(false);
}

bool ImmutableFlag::change(bool on) const {
  UniqueFd fd(::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  int flags = 0;
  if (!fd || ::ioctl(fd.get(), FS_IOC_GETFLAGS, &flags) != 0) return false;
  flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
  return ::ioctl(fd.get(), FS_IOC_SETFLAGS, &flags) == 0;
}

}  // namespace quarnel::testing
