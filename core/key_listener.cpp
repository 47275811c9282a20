#include "core/key_listener.h"

#include <chrono>

#include "core/monotonic_sleep.h"
#include "core/numeric_host.h"

namespace quarnel {

namespace {

constexpr auto PULSE_WIDTH = std::chrono::milliseconds(50);

void send_trigger(const Config& cfg, const char* address_key, const std::string& direction,
                  bool toggle, const LogFn& log, const OpenSenderFn& open_sender,
                  HostResolver& resolver) {
  try {
    const SendFn send = open_sender(with_numeric_host(cfg, resolver));
    const std::string address = required_text(cfg, address_key);
    send(address, 1);
    // Counted from the 1 leaving, so neither the log call nor a wait for a CPU widens the pulse.
    const auto fall = std::chrono::steady_clock::now() + PULSE_WIDTH;
    log("Invio " + direction, false);
    if (!toggle) {
      sleep_until(fall);
      send(address, 0);
    }
  } catch (const std::exception& e) {
    log("Errore invio " + direction + ": " + e.what(), true);
  }
}

std::optional<Key> configured_key(const Config& cfg, const char* name_key) {
  const Config& name = required(cfg, name_key);
  return name.is_string() ? key_for_name(name.get_ref<const std::string&>()) : std::nullopt;
}

}  // namespace

std::optional<Key> key_for_name(std::string_view name) {
  for (const auto& [key_name, key] : key_map)
    if (key_name == name) return key;
  return std::nullopt;
}

void on_press(Key key, const LogFn& log, const OpenSenderFn& open_sender, HostResolver& resolver) {
  try {
    // Every press reads the file, matching or not: applied settings count from the next press.
    const Config local_cfg = load_config();
    const std::optional<Key> next_k = configured_key(local_cfg, "next_key");
    const std::optional<Key> prev_k = configured_key(local_cfg, "prev_key");
    const bool toggle = toggle_mode(local_cfg);

    if (next_k == key)
      send_trigger(local_cfg, "next_message", "NEXT", toggle, log, open_sender, resolver);
    else if (prev_k == key)
      send_trigger(local_cfg, "prev_message", "PREV", toggle, log, open_sender, resolver);
  } catch (const std::exception& e) {
    log(std::string("Errore listener: ") + e.what(), true);
  }
}

KeyListener::KeyListener(LogFn log, std::unique_ptr<KeyHook> hook, OpenSenderFn open_sender,
                         RealtimeGrant realtime_grant)
    : log_(std::move(log)),
      resolver_(std::make_shared<HostResolver>(log_)),
      hook_(std::move(hook)),
      open_sender_(std::move(open_sender)),
      realtime_grant_(std::move(realtime_grant)),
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
  presses_.close();
  if (press_thread_.joinable()) press_thread_.join();
}

void KeyListener::start_listener(const std::optional<Config>& cfg) {
  if (cfg) {
    try {
      resolver_->look_up(required_text(*cfg, "ip"));  // a name has its address before a press
      open_sender_(*cfg);  // only proves the destination; nothing is sent
      log_("OSC client inizializzato su " + required_text(*cfg, "ip") + ":" +
               value_text(required(*cfg, "port")),
           false);
    } catch (const std::exception& e) {
      log_(std::string("Errore inizializzazione OSC: ") + e.what(), true);
    }
  }

  raise_priority();
  reinstaller_.run([this](Key key) { presses_.push(key); });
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
  while (std::optional<Key> key = presses_.pop()) on_press(*key, log_, open_sender_, *resolver_);
}

}  // namespace quarnel
