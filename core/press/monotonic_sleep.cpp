#include "core/press/monotonic_sleep.h"

#include <cerrno>
#include <memory>
#include <thread>
#include <type_traits>

#ifdef _WIN32
#include <windows.h>
#elif defined(__linux__)
#include <time.h>
#endif

namespace quarnel {

#ifdef _WIN32

namespace {

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

struct HandleCloser {
  void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using UniqueHandle = std::unique_ptr<std::remove_pointer_t<HANDLE>, HandleCloser>;

}  // namespace

void sleep_until(std::chrono::steady_clock::time_point deadline) {
  // Sleep() rounds up to the system tick, 15.6 ms unless some program asked for less; a
  // high-resolution timer (Windows 10 1803 and later) wakes within a fraction of a millisecond.
  UniqueHandle timer(CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                            TIMER_ALL_ACCESS));
  if (!timer) {
    std::this_thread::sleep_until(deadline);
    return;
  }
  for (auto left = deadline - std::chrono::steady_clock::now(); left > left.zero();
       left = deadline - std::chrono::steady_clock::now()) {
    // Negative due times are relative, in units of 100 ns.
    LARGE_INTEGER due;
    due.QuadPart =
        -std::chrono::duration_cast<std::chrono::duration<LONGLONG, std::ratio<1, 10'000'000>>>(
             left)
             .count();
    if (!SetWaitableTimer(timer.get(), &due, 0, nullptr, nullptr, FALSE)) {
      std::this_thread::sleep_until(deadline);
      return;
    }
    WaitForSingleObject(timer.get(), INFINITE);
  }
}

#elif defined(__linux__)

void sleep_until(std::chrono::steady_clock::time_point deadline) {
  // steady_clock is CLOCK_MONOTONIC; std::this_thread::sleep_until would turn the deadline back
  // into a relative sleep.
  const auto since_epoch = deadline.time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
  timespec until{};
  until.tv_sec = static_cast<time_t>(seconds.count());
  until.tv_nsec = static_cast<long>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - seconds).count());
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
  }
}

#else

void sleep_until(std::chrono::steady_clock::time_point deadline) {
  std::this_thread::sleep_until(deadline);
}

#endif

}  // namespace quarnel
