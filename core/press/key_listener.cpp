#include "core/press/key_listener.h"

#include <chrono>
#include <string>

#include "core/press/monotonic_sleep.h"
#include "core/settings/port.h"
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
                         std::shared_ptr<PublishedSettings> settings, RealtimeGrant realtime_grant)
    : log_relay_(log),
      log_(log_relay_.log_function()),
      // The resolver logs from a thread of its own, and may outlive the listener (the window's
      // form holds it too): it takes the window's log itself.
      resolver_(std::make_shared<HostResolver>(std::move(log))),
      settings_(std::move(settings)),
      hook_(std::move(hook)),
      open_sender_(std::move(open_sender)),
      realtime_grant_(std::move(realtime_grant)),
      // A name without an address is looked up from the relay's thread, which may wait for the
      // resolver's lock; the press thread never does.
      handler_(log_, open_sender_, *resolver_, *settings_,
               [this](const std::vector<std::string>& hosts) {
                 log_relay_.post([resolver = resolver_, hosts] { resolver->look_up(hosts); });
               }),
      reinstaller_(*hook_, log_) {
  hook_->set_notice(log_);
}

KeyListener::~KeyListener() { stop(); }

void KeyListener::start() {
  press_thread_ = std::thread(&KeyListener::handle_presses, this);
  listener_thread_ = std::thread([this] { start_listener(); });
}

void KeyListener::stop() {
  // The listener thread closes the queue once its hook has ended; the press thread then sends
  // the open pulse's 0.
  reinstaller_.stop();
  if (listener_thread_.joinable()) listener_thread_.join();
  if (press_thread_.joinable()) press_thread_.join();
}

void KeyListener::set_window_active(bool active) {
  if (active && !window_active_.exchange(true)) handler_.window_took_focus();
  if (!active) window_active_ = false;
}

void KeyListener::probe() {
  const std::shared_ptr<const Settings> settings = settings_->latest();
  if (!settings->usable()) return;
  log_probe_line(*settings);
  // A name has its address before a press. Asked for through the relay, after the line that
  // names it: the resolver logs on its own, and a name that fails at once (a ".local" name on a
  // machine with nss-mdns) would otherwise be said before the probe's line.
  log_relay_.post(
      [resolver = resolver_, hosts = settings->host_names()] { resolver->look_up(hosts); });
}

void KeyListener::log_probe_line(const Settings& settings) {
  const Destination& own = settings.destinations.front();
  if (!own.problem.empty()) {
    log_("Errore inizializzazione OSC: " + own.problem, true);
    return;
  }
  // The port as the user wrote it ("9000", " 9000 "), a number as the whole number it is.
  std::string destinations =
      shown(own.host) + ":" + shown(port_field_text(settings.record["port"]));
  // A destination with messages of its own says which, so the log shows what each receiver gets.
  for (auto other = settings.destinations.begin() + 1; other != settings.destinations.end();
       ++other) {
    destinations += ", " + other->name();
    if (!other->same_messages(own)) destinations += " (" + other->messages_text() + ")";
  }
  log_("OSC client inizializzato su " + destinations, false);
}

void KeyListener::start_listener() {
  probe();
  raise_priority();
  reinstaller_.run([this](const Press& press) { on_press(press); });
  // Closed here, on this real-time thread, rather than by stop() on the window's: the press
  // thread never waits on the queue's lock for an ordinary thread.
  queue_.close();
}

void KeyListener::on_press(const Press& press) {
  // The hook's word where it has one; else the window's focus as the key is heard.
  queue_.push({press, press.into_own_window.value_or(window_active_.load())});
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
  for (;;) {
    // One place owns the timing: the wait for the next press ends when the open pulse's 0 is due.
    const auto due = handler_.pulse_due();
    const PressQueue::Next next =
        queue_.next(due ? *due - TIMED_WAIT_SLACK : PressQueue::time_point::max());
    if (next.closed) break;
    if (next.press) {
      handler_.handle(next.press->press, next.press->into_own_window);
      continue;
    }
    sleep_until(*due);  // the rest of a coarse timed wait; at once where waits are exact
    handler_.close_pulse();
  }
  // A receiver is never left at 1; presses not handled yet were dropped with the queue.
  handler_.close_pulse();
}

}  // namespace quarnel
