/*
 * Starts a program with fork and exec and collects its exit status by polling. The argument and
 * environment arrays are built before the fork, leaving the child to redirect its output, change
 * folder and exec. The stored status also marks the process as reaped, which wait_exit and the
 * destructor both go by.
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace quarnel::testing {

namespace {

std::string name_of(const std::string& entry) { return entry.substr(0, entry.find('=')); }

// This process's environment with `changes` applied, built before fork(): the child of a
// threaded process may only call async-signal-safe functions.
std::vector<std::string> changed_environment(const std::vector<std::string>& changes) {
  std::vector<std::string> result;
  for (char** entry = environ; *entry; ++entry) {
    const std::string name = name_of(*entry);
    if (std::none_of(changes.begin(), changes.end(),
                     [&](const std::string& change) { return name_of(change) == name; }))
      result.emplace_back(*entry);
  }
  // With the changes "A=1" and "B", the inherited A and B are both gone by now and only "A=1" is
  // added.
  for (const std::string& change : changes)
    if (change.find('=') != std::string::npos) result.push_back(change);
  return result;
}

// The pointers lead into `texts`, which must stay alive and unchanged until the exec.
std::vector<char*> pointers_to(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& arguments,
                           const std::filesystem::path& folder, const std::filesystem::path& output,
                           const std::vector<std::string>& environment) {
  std::vector<std::string> argument_texts = arguments;
  std::vector<std::string> environment_texts = changed_environment(environment);
  const std::vector<char*> argv = pointers_to(argument_texts);
  const std::vector<char*> envp = pointers_to(environment_texts);

  // Opened before the chdir, so a relative path counts from this process's folder. The dup2 copies
  // do not inherit the close-on-exec flag and so survive the exec.
  const int console = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (console < 0) throw std::runtime_error("cannot create " + output.string());
  pid_ = fork();
  if (pid_ == 0) {
    dup2(console, STDOUT_FILENO);
    dup2(console, STDERR_FILENO);
    if (chdir(folder.c_str()) != 0) _exit(126);
    // Comes back only on failure; _exit then leaves without flushing buffers copied from the
    // parent.
    execvpe(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  close(console);
  if (pid_ < 0) throw std::runtime_error("fork failed");
}

ChildProcess::~ChildProcess() {
  // A reaped id may already belong to another process, so it is not signalled.
  if (!status_ && pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

std::optional<int> ChildProcess::wait_exit(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!status_) {
    int status = 0;
    // Checked once even with a zero timeout; a process ended by SIGKILL, signal 9, gives 137.
    if (waitpid(pid_, &status, WNOHANG) == pid_)
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    else if (std::chrono::steady_clock::now() >= deadline)
      break;
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return status_;
}

}  // namespace quarnel::testing
