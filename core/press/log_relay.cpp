#include "core/press/log_relay.h"

#ifdef _WIN32
#include <windows.h>
#endif

#include <memory>
#include <utility>

namespace quarnel {

LogRelay::LogRelay(LogFn log)
    : log_(std::move(log)),
#ifdef _WIN32
      woken_(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
#endif
      thread_([this] { deliver(); }) {
}

LogRelay::~LogRelay() {
  stopping_ = true;
  handed_over_.fetch_add(1);
  wake();
  thread_.join();
#ifdef _WIN32
  CloseHandle(woken_);
#endif
}

void LogRelay::wake() {
#ifdef _WIN32
  SetEvent(woken_);
#else
  handed_over_.notify_one();
#endif
}

void LogRelay::wait(std::uint32_t seen) {
#ifdef _WIN32
  (void)seen;  // the event holds a wake-up that came after `seen` was read
  // Without an event (a system out of handles) the relay looks again every 10 ms.
  if (WaitForSingleObject(woken_, INFINITE) != WAIT_OBJECT_0) Sleep(10);
#else
  handed_over_.wait(seen, std::memory_order_acquire);
#endif
}

void LogRelay::log(const std::string& text, bool error) {
  post([this, text, error] { log_(text, error); });
}

void LogRelay::post(std::function<void()> work) {
  auto made =
      std::make_unique<Work>(Work{std::move(work), newest_.load(std::memory_order_relaxed)});
  Work* item = made.release();  // owned by the list until deliver() takes it
  while (!newest_.compare_exchange_weak(item->older, item, std::memory_order_release,
                                        std::memory_order_relaxed)) {
  }
  handed_over_.fetch_add(1, std::memory_order_release);
  wake();
}

LogFn LogRelay::log_function() {
  return [this](const std::string& text, bool error) { log(text, error); };
}

void LogRelay::deliver() {
  for (;;) {
    const std::uint32_t seen = handed_over_.load(std::memory_order_acquire);
    // The list holds the newest work first: turn it around to run it in order.
    Work* oldest = nullptr;
    for (Work* item = newest_.exchange(nullptr, std::memory_order_acquire); item;) {
      Work* older = item->older;
      item->older = oldest;
      oldest = item;
      item = older;
    }
    while (oldest) {
      const std::unique_ptr<Work> item(oldest);
      oldest = item->older;
      item->run();
    }
    if (stopping_ && !newest_.load(std::memory_order_acquire)) return;
    wait(seen);
  }
}

}  // namespace quarnel
