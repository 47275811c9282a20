#include "tests/e2e/slow_name_server.h"

#include <cstdlib>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tests/support/temp_dir.h"

namespace quarnel::testing {

namespace {

// An address of 127/8 of its own, so that runs side by side each have their port 53.
std::string free_loopback_address() {
  std::random_device random;
  std::uniform_int_distribution<int> byte(1, 254);
  return "127.53." + std::to_string(byte(random)) + "." + std::to_string(byte(random));
}

// The machine's nsswitch.conf with hosts looked up in /etc/hosts, then DNS, and nothing else:
// no mDNS or resolved module that would answer the test's name without asking the server.
std::string nsswitch_with_dns() {
  std::ifstream system("/etc/nsswitch.conf");
  std::stringstream text;
  text << system.rdbuf();
  return std::regex_replace(text.str(), std::regex("^hosts:.*$", std::regex::multiline), "") +
         "\nhosts: files dns\n";
}

}  // namespace

std::optional<std::string> SlowNameServer::unavailable() {
  if (std::system("unshare -m true > /dev/null 2>&1") != 0)
    return "unshare -m is not permitted here (needs root or CAP_SYS_ADMIN)";
  if (std::system("python3 -c '' > /dev/null 2>&1") != 0) return "python3 is not installed";
  return std::nullopt;
}

SlowNameServer::SlowNameServer(std::chrono::milliseconds delay, const std::filesystem::path& folder)
    : output_(folder / "name_server.txt"),
      resolv_conf_(folder / "resolv.conf"),
      nsswitch_conf_(folder / "nsswitch.conf") {
  const std::string address = free_loopback_address();
  // One attempt, and a timeout well past the server's delay: glibc must not ask twice.
  write_text(resolv_conf_, "nameserver " + address + "\noptions timeout:15 attempts:1\n");
  write_text(nsswitch_conf_, nsswitch_with_dns());

  const std::string seconds = std::to_string(delay.count() / 1000.0);
  process_.emplace(std::vector<std::string>{"python3", SLOW_NAME_SERVER_SCRIPT, address, seconds},
                   folder, output_);
  for (int i = 0; i < 200; ++i) {
    if (read_text(output_).starts_with("ready\n")) return;
    if (process_->wait_exit(std::chrono::milliseconds(25))) break;
  }
  throw std::runtime_error("the slow name server did not start: " + read_text(output_));
}

std::vector<std::string> SlowNameServer::wrapper() const {
  return {"unshare",
          "-m",
          "sh",
          "-c",
          "mount --bind \"$1\" /etc/resolv.conf && mount --bind \"$2\" /etc/nsswitch.conf && "
          "shift 2 && exec \"$@\"",
          "sh",
          resolv_conf_.string(),
          nsswitch_conf_.string()};
}

namespace {

// The rest of each line of `text` that starts with `start`.
std::vector<std::string> lines_after(const std::string& text, const std::string& start) {
  std::vector<std::string> rests;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);)
    if (line.starts_with(start)) rests.push_back(line.substr(start.size()));
  return rests;
}

}  // namespace

std::vector<std::string> SlowNameServer::queries() const {
  return lines_after(read_text(output_), "query ");
}

std::vector<std::string> SlowNameServer::answers() const {
  return lines_after(read_text(output_), "answered ");
}

bool SlowNameServer::wait_for_answers(std::size_t count, std::chrono::milliseconds deadline) const {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (answers().size() < count) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace quarnel::testing
