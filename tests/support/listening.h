#pragma once

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

#include "core/settings/config.h"

namespace quarnel::testing {

// Sees a file in `folder` being read: opened for reading and closed again, as every key press
// reads the settings file.
class FileReads {
 public:
  FileReads(const std::filesystem::path& folder, std::string name)
      : fd_(inotify_init1(IN_CLOEXEC | IN_NONBLOCK)), name_(std::move(name)) {
    if (fd_ < 0 || inotify_add_watch(fd_, folder.c_str(), IN_CLOSE_NOWRITE) < 0)
      throw std::runtime_error("cannot watch " + folder.string() + ": " + std::strerror(errno));
  }
  ~FileReads() { close(fd_); }

  FileReads(const FileReads&) = delete;
  FileReads& operator=(const FileReads&) = delete;

  // True once the file has been read since the last call (or since the watch began); false
  // when it is not read within `deadline`.
  bool wait(std::chrono::milliseconds deadline) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point end = Clock::now() + deadline;
    for (;;) {
      alignas(inotify_event) char buffer[4096];
      bool read_it = false;
      for (ssize_t got; (got = read(fd_, buffer, sizeof buffer)) > 0;) {
        for (char* at = buffer; at < buffer + got;) {
          const auto* event = reinterpret_cast<const inotify_event*>(at);
          if (event->len > 0 && name_ == event->name) read_it = true;
          at += sizeof(inotify_event) + event->len;
        }
      }
      if (read_it) return true;
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now());
      if (left.count() <= 0) return false;
      pollfd readable{fd_, POLLIN, 0};
      poll(&readable, 1, static_cast<int>(left.count()));
    }
  }

 private:
  int fd_;
  std::string name_;
};

// Waits until `done` holds, looking again every 20 ms; false when it does not within `deadline`.
inline bool eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// A listener gives no sign that its key hook is in, and it installs the hook only once its
// thread's priority is settled, which alone may take seconds. Every press reads the settings
// file, a key that counts for nothing included, and sends or logs nothing for it: so this presses
// such a key with `press` until the settings file in `folder` is read. False when it is not within
// `deadline`.
inline bool wait_until_listening(const std::filesystem::path& folder,
                                 const std::function<void()>& press,
                                 std::chrono::milliseconds deadline = std::chrono::seconds(30)) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point end = Clock::now() + deadline;
  FileReads reads(folder, CONFIG_FILE);
  while (Clock::now() < end) {
    press();
    if (reads.wait(std::chrono::milliseconds(500))) return true;
  }
  return false;
}

}  // namespace quarnel::testing
