#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace quarnel::testing {

// A name server on a loopback address of its own that answers every name with 127.0.0.1, each
// answer `delay` late, but never a name whose first label is "dead" (slow_name_server.py), and
// the command prefix that starts a program in a private mount namespace whose resolver asks only
// that server.
class SlowNameServer {
 public:
  // Why this machine cannot run one (no private mount namespace, no python3), if it cannot.
  static std::optional<std::string> unavailable();

  // Files go to `folder`. Throws when the server does not come up.
  SlowNameServer(std::chrono::milliseconds delay, const std::filesystem::path& folder);
  // Put before a program's path: `unshare -m` with this server in its resolv.conf and
  // "hosts: files dns" in its nsswitch.conf.
  std::vector<std::string> wrapper() const;

  // The names asked so far, one per query.
  std::vector<std::string> queries() const;
  // The names answered so far, one per answer sent.
  std::vector<std::string> answers() const;
  // Waits until `count` answers have been sent; false when they are not within `deadline`.
  bool wait_for_answers(std::size_t count, std::chrono::milliseconds deadline) const;

 private:
  std::filesystem::path output_;
  std::filesystem::path resolv_conf_;
  std::filesystem::path nsswitch_conf_;
  std::optional<ChildProcess> process_;
};

}  // namespace quarnel::testing
