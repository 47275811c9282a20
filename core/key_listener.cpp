#include "core/key_listener.h"

#include <chrono>
#include <string>

#include "core/monotonic_sleep.h"
#include "core/shown_text.h"

namespace quarnel {

namespace {

// How early a timed wait may wake on this platform. Windows rounds a condition variable's
// timeout to its 15.6 ms tick: the press thread waits until that much before a pulse's end,
// then sleeps the rest on a high-resolution timer.
#ifdef _WIN32
constexpr auto TIMED_WAIT_SLACK = std::chrono::milliseconds(16);
#else
constexpr auto TIMED_WAIT_SLACK = std::chrono::milliseconds(0);
#endif

}  // namespace

KeyListener::KeyListener(LogFn log, std::unique_ptr<KeyHook> hook, OpenSenderFn open_sender,
                         RealtimeGrant realtime_grant)
    : log_relay_(log),
      log_(log_relay_.log_function()),
      // The resolver logs from a thread of its own, and may outlive the listener (the window's
      // form holds it too): it takes the window's log itself.
      resolver_(std::make_shared<HostResolver>(std::move(log))),
      hook_(std::move(hook)),
      open_sender_(std::move(open_sender)),
      realtime_grant_(std::move(realtime_grant)),
      handler_(log_, open_sender_, *resolver_),
      reinstaller_(*hook_, log_) {
  hook_->set_notice(log_);
}

KeyListener::~KeyListener() { stop(); }

void KeyListener::start(std::optional<Config> cfg) {
  press_thread_ = std::thread(&KeyListener::handle_presses, this);
  listener_thread_ = std::thread([this, cfg = std::move(cfg)] { start_listener(cfg); });
}

void KeyListener::stop() {
  reinstaller_.stop();
  if (listener_thread_.joinable()) listener_thread_.join();
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  heard_.notify_one();
  if (press_thread_.joinable()) press_thread_.join();
}

void KeyListener::set_window_active(bool active) {
  if (active && !window_active_.exchange(true)) handler_.window_took_focus();
  if (!active) window_active_ = false;
}

void KeyListener::start_listener(const std::optional<Config>& cfg) {
  if (cfg) {
    try {
      resolver_->look_up(required_text(*cfg, "ip"));  // a name has its address before a press
      open_sender_(*cfg);  // only proves the destination; nothing is sent
      log_("OSC client inizializzato su " + shown(required_text(*cfg, "ip")) + ":" +
               shown(value_text(required(*cfg, "port"))),
           false);
    } catch (const std::exception& e) {
      log_(std::string("Errore inizializzazione OSC: ") + e.what(), true);
    }
  }

  raise_priority();
  reinstaller_.run([this](const Press& press) { take_press(press); });
}

void KeyListener::take_press(const Press& press) {
  // Read as the key is heard: the focus at that moment decides where the key went.
  const bool into_own_window = window_active_.load();
  std::lock_guard lock(mutex_);
  if (stopping_) return;
  if (hook_->must_return_at_once()) {
    presses_.push_back({press, into_own_window});
  } else {
    // The 1 leaves from here, without waiting for another thread to wake up; the press thread
    // sends the 0.
    handler_.handle(press, into_own_window);
  }
  heard_.notify_one();
}

void KeyListener::raise_priority() {
  const std::string refusal = raise_press_thread_priority(realtime_grant_);
  // Both threads usually meet the same refusal: one line says it.
  if (!refusal.empty() && !priority_refusal_told_.exchange(true))
    log_("Priorità in tempo reale non disponibile (" + refusal +
             "): i tasti funzionano a priorità normale.",
         false);
}

void KeyListener::handle_presses() {
  raise_priority();
  std::unique_lock lock(mutex_);
  for (;;) {
    const auto due = handler_.pulse_due();
    // Woken by a press to handle, by a pulse opened or closed on the hook's thread, or to stop.
    const auto woken = [&] {
      return stopping_ || !presses_.empty() || handler_.pulse_due() != due;
    };
    if (!due) {
      heard_.wait(lock, woken);
    } else if (!heard_.wait_until(lock, *due - TIMED_WAIT_SLACK, woken)) {
      if (TIMED_WAIT_SLACK.count() > 0) {
        lock.unlock();
        sleep_until(*due);
        lock.lock();
      }
      if (handler_.pulse_due() == due) handler_.close_pulse();
      continue;
    }
    if (stopping_) break;
    if (presses_.empty()) continue;
    const HeardPress heard = presses_.front();
    presses_.pop_front();
    handler_.handle(heard.press, heard.into_own_window);
  }
  // A receiver is never left at 1; presses not handled yet are dropped.
  presses_.clear();
  handler_.close_pulse();
}

}  // namespace quarnel
