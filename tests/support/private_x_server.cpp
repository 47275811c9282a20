#include "tests/support/private_x_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quarnel::testing {

void PrivateXServer::end(int signal) {
  if (pid_ <= 0) return;
  kill(pid_, signal);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

// Xvfb writes its display number on `-displayfd` once it accepts clients; without a number of
// its own, it takes the first free one.
bool PrivateXServer::start() {
  int ready[2];
  if (pipe2(ready, O_CLOEXEC) != 0) return false;
  pid_ = fork();
  if (pid_ == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDERR_FILENO);
    dup2(ready[1], 3);
    fcntl(3, F_SETFD, 0);  // dup2 onto itself would keep close-on-exec
    const std::string number = number_ ? ":" + std::to_string(*number_) : "";
    std::vector<const char*> args{"Xvfb", "-displayfd", "3",         "-screen",
                                  "0",    "640x480x24", "-nolisten", "tcp"};
    if (number_) args.insert(args.begin() + 1, number.c_str());
    for (const std::string& option : options_) args.push_back(option.c_str());
    args.push_back(nullptr);
    execvp("Xvfb", const_cast<char* const*>(args.data()));
    _exit(127);
  }
  close(ready[1]);
  // The number and its newline come in two writes, and Xvfb gives up when the second fails.
  std::string text;
  pollfd written{ready[0], POLLIN, 0};
  char part[16];
  ssize_t got = 0;
  while (!text.ends_with('\n') && poll(&written, 1, 10000) == 1 &&
         (got = read(ready[0], part, sizeof part)) > 0)
    text.append(part, static_cast<std::size_t>(got));
  close(ready[0]);
  if (!text.ends_with('\n')) return false;
  number_ = std::stoi(text);
  return true;
}

}  // namespace quarnel::testing
