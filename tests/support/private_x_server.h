#pragma once

#include <sys/types.h>

#include <csignal>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quarnel::testing {

// An Xvfb of the test's own, which the test may end and start again on the same display number
// while the other tests keep the server of run_with_xvfb.sh.
class PrivateXServer {
 public:
  // `options`: more of Xvfb's options, such as "-extension RECORD" to leave one out.
  explicit PrivateXServer(std::vector<std::string> options = {}) : options_(std::move(options)) {
    start();
  }
  ~PrivateXServer() { end(); }

  PrivateXServer(const PrivateXServer&) = delete;
  PrivateXServer& operator=(const PrivateXServer&) = delete;

  // The display name; empty when the server did not start.
  std::string name() const { return number_ ? ":" + std::to_string(*number_) : ""; }

  // Ends the server with `signal`, as a logout (SIGTERM) or a crash ends it.
  void end(int signal = SIGTERM);

  // On the number it had: true once it accepts clients.
  bool start_again() { return start(); }

 private:
  bool start();

  std::vector<std::string> options_;
  pid_t pid_ = -1;
  std::optional<int> number_;
};

}  // namespace quarnel::testing
