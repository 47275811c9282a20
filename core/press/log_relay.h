#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "core/log_fn.h"

namespace quarnel {

// Carries log lines from the threads that carry a press to the log, through a thread of its
// own at ordinary priority, and any other work they must not wait for (asking the resolver,
// whose lock ordinary threads hold too, for a lookup). The window's log takes a lock that its
// GUI thread holds too; a press thread that waited for it could wait for the GUI thread's turn
// on a busy CPU. Work handed to the relay costs a push onto a lock-free list and, at most, a
// futex wake-up.
class LogRelay {
 public:
  explicit LogRelay(LogFn log);
  // Runs the work still on its way, lines and all, then ends the relay's thread.
  ~LogRelay();

  LogRelay(const LogRelay&) = delete;
  LogRelay& operator=(const LogRelay&) = delete;

  // Never waits for a lock; lines keep the order in which they were handed over.
  void log(const std::string& text, bool error);

  // Runs `work` on the relay's thread, in order with the lines; never waits for a lock.
  void post(std::function<void()> work);

  // log(), as a LogFn, for as long as the relay exists.
  LogFn log_function();

 private:
  struct Work {
    std::function<void()> run;
    Work* older;  // the work handed over before this one
  };

  void deliver();  // the relay's thread

  void wake();                    // deliver(), after work was handed over or to stop
  void wait(std::uint32_t seen);  // until wake() was called since `seen` was read

  LogFn log_;
  std::atomic<Work*> newest_ = nullptr;
  std::atomic<std::uint32_t> handed_over_ = 0;  // bumped at every post, waited on by deliver()
#ifdef _WIN32
  // libstdc++ for MinGW waits on an atomic with a condition variable whose notify does not take
  // its lock: a wake-up between the waiter's check and its sleep is lost, and a line would stay
  // undelivered until the next one. An auto-reset event keeps a wake-up until it is waited for.
  void* woken_;  // the event's HANDLE
#endif
  std::atomic<bool> stopping_ = false;
  std::thread thread_;
};

}  // namespace quarnel
