#include "core/press/press_priority.h"

#include "core/error_text.h"

#ifdef _WIN32
#include <windows.h>
#elif defined(__linux__)
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#endif

namespace quarnel {

#ifdef _WIN32

std::string raise_press_thread_priority(const RealtimeGrant&) {
  // The low-level hook is called through this thread's message loop, and Windows drops a hook
  // that answers late: ahead of ordinary threads, a busy machine cannot make it late.
  if (SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL)) return {};
  return "SetThreadPriority: errore " + std::to_string(GetLastError());
}

#elif defined(__linux__)

namespace {

// Above every ordinary thread, below anything that asked for more (an audio server).
constexpr int PRESS_PRIORITY = 1;

// A real-time thread that runs this long without blocking is stuck, not busy. RealtimeKit asks
// for a hard limit of at most 200 ms before it grants anything.
constexpr rlim_t RUNAWAY_SOFT_US = 100'000;
constexpr rlim_t RUNAWAY_HARD_US = 200'000;

void set_runaway_limit(rlim_t soft, rlim_t hard) {
  rlimit limit{};
  if (getrlimit(RLIMIT_RTTIME, &limit) != 0) return;
  limit.rlim_max = std::min(limit.rlim_max, hard);
  limit.rlim_cur = std::min({limit.rlim_cur, soft, limit.rlim_max});
  setrlimit(RLIMIT_RTTIME, &limit);  // lowering a limit is always allowed
}

// The soft limit's signal goes to the thread that overran: it returns to ordinary scheduling
// rather than hold a CPU, and the process (a show in progress) goes on. The kernel has moved the
// soft limit a second on, past the hard one: it is put back for the next overrun. Both are plain
// system calls, fine in a signal handler.
extern "C" void return_to_ordinary_scheduling(int) {
  const int saved_errno = errno;
  sched_param ordinary{};
  sched_setscheduler(0, SCHED_OTHER, &ordinary);
  set_runaway_limit(RUNAWAY_SOFT_US, RUNAWAY_HARD_US);
  errno = saved_errno;
}

void guard_against_runaway() {
  static std::once_flag guarded;
  std::call_once(guarded, [] {
    set_runaway_limit(RUNAWAY_SOFT_US, RUNAWAY_HARD_US);
    struct sigaction action {};
    action.sa_handler = return_to_ordinary_scheduling;
    sigemptyset(&action.sa_mask);
    sigaction(SIGXCPU, &action, nullptr);
  });
}

}  // namespace

std::string raise_press_thread_priority(const RealtimeGrant& grant) {
  guard_against_runaway();
  sched_param param{};
  param.sched_priority = PRESS_PRIORITY;
  // Linux applies this to the calling thread. A process started from here starts ordinary.
  if (sched_setscheduler(0, SCHED_RR | SCHED_RESET_ON_FORK, &param) == 0) return {};
  std::string reason = errno_text();
  if (!grant) return reason;
  const std::string refusal = grant(gettid(), PRESS_PRIORITY);
  return refusal.empty() ? std::string() : reason + "; " + refusal;
}

#else

std::string raise_press_thread_priority(const RealtimeGrant&) {
  return "non prevista su questo sistema";
}

#endif

}  // namespace quarnel
