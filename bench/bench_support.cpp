#include "bench/bench_support.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace quarnel::bench {

Child::Child(const std::string& program, const std::filesystem::path& folder,
             const std::vector<std::string>& arguments)
    : pid_(fork()) {
  if (pid_ != 0) return;
  const int null = open("/dev/null", O_WRONLY);
  dup2(null, STDOUT_FILENO);
  dup2(null, STDERR_FILENO);
  if (chdir(folder.c_str()) != 0) _exit(126);
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  execv(program.c_str(), argv.data());
  _exit(127);
}

Child::~Child() {
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
}

double Child::cpu_seconds() const {
  // The process's CPU clock: every thread's run time, those that have ended included (a peer's
  // timer threads), in nanoseconds rather than the stat file's clock ticks, which are as long as
  // a whole press costs.
  clockid_t clock = 0;
  timespec ran{};
  if (clock_getcpuclockid(pid_, &clock) != 0 || clock_gettime(clock, &ran) != 0) return NAN;
  return static_cast<double>(ran.tv_sec) + static_cast<double>(ran.tv_nsec) / 1e9;
}

long Child::peak_resident_kib() const {
  std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  return -1;
}

Summary summarise(std::vector<double> values) {
  if (values.empty()) return {NAN, NAN, NAN, NAN, NAN};
  std::sort(values.begin(), values.end());
  auto at = [&](double quantile) {
    return values[static_cast<std::size_t>(quantile * static_cast<double>(values.size() - 1))];
  };
  return {values.front(), at(0.5), at(0.9), at(0.99), values.back()};
}

std::filesystem::path make_temp_folder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "quarnel-bench-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

}  // namespace quarnel::bench
