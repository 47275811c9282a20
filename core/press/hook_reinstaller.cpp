#include "core/press/hook_reinstaller.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <string>
#include <utility>

namespace quarnel {

HookReinstaller::HookReinstaller(KeyHook& hook, LogFn log, ReinstallPauses pauses,
                                 std::shared_ptr<WaitClock> clock)
    : hook_(hook), log_(std::move(log)), pauses_(pauses), clock_(std::move(clock)) {}

void HookReinstaller::run(const KeyHook::Callback& on_press) {
  bool failing = false;  // a failure was reported and keys have not been heard since
  std::optional<WaitClock::time_point> listening_since;
  hook_.set_on_listening([&] {
    listening_since = clock_->now();
    if (std::exchange(failing, false))
      log_("Hook di tastiera reinstallato: i tasti sono di nuovo ascoltati.", false);
  });

  std::chrono::milliseconds next_pause = pauses_.first;
  for (;;) {
    listening_since.reset();
    try {
      hook_.run(on_press);
      break;  // stopped
    } catch (const std::exception& e) {
      if (!std::exchange(failing, true)) log_(std::string("Errore listener: ") + e.what(), true);
    }
    if (listening_since && clock_->now() - *listening_since >= pauses_.longest)
      next_pause = pauses_.first;
    if (!pause(next_pause)) break;
    next_pause = std::min(next_pause * 2, pauses_.longest);
  }
  hook_.set_on_listening({});
}

void HookReinstaller::stop() {
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  stopping_.notify_all();
  hook_.stop();
}

bool HookReinstaller::pause(std::chrono::milliseconds length) {
  std::unique_lock lock(mutex_);
  const WaitClock::time_point end = clock_->now() + length;
  while (!stopped_ && clock_->now() < end) clock_->wait_until(lock, stopping_, end);
  return !stopped_;
}

}  // namespace quarnel
