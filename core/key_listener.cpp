#include "core/key_listener.h"

#include <chrono>
#include <string>

#include "core/monotonic_sleep.h"
#include "core/numeric_host.h"

namespace quarnel {

namespace {

constexpr auto PULSE_WIDTH = std::chrono::milliseconds(50);

std::optional<Key> configured_key(const Config& cfg, const char* name_key) {
  const Config& name = required(cfg, name_key);
  return name.is_string() ? key_for_name(name.get_ref<const std::string&>()) : std::nullopt;
}

// The 1 of a matching press, and what is left of the pulse.
PressStart send_first(const Config& cfg, const char* address_key, std::string direction,
                      bool toggle, const OpenSenderFn& open_sender, HostResolver& resolver,
                      bool may_look_up_names) {
  PressRest rest;
  rest.direction = std::move(direction);
  try {
    // known_address answers a numeric host itself, in any form the system reads as a number.
    if (!may_look_up_names && !resolver.known_address(required_text(cfg, "ip"))) return {true, {}};
    SendFn send = open_sender(with_numeric_host(cfg, resolver));
    const std::string address = required_text(cfg, address_key);
    send(address, 1);
    // Counted from the 1 leaving, so neither the log call nor a wait for a CPU widens the pulse.
    rest.fall = std::chrono::steady_clock::now() + PULSE_WIDTH;
    rest.log_lines.emplace_back("Invio " + rest.direction, false);
    if (!toggle) {
      rest.send = std::move(send);
      rest.address = address;
    }
  } catch (const std::exception& e) {
    rest.log_lines.emplace_back("Errore invio " + rest.direction + ": " + e.what(), true);
  }
  return {false, std::move(rest)};
}

}  // namespace

std::optional<Key> key_for_name(std::string_view name) {
  for (const auto& [key_name, key] : key_map)
    if (key_name == name) return key;
  return std::nullopt;
}

PressStart start_press(Key key, const OpenSenderFn& open_sender, HostResolver& resolver,
                       bool may_look_up_names) {
  try {
    // Every press reads the file, matching or not: applied settings count from the next press.
    const Config local_cfg = load_config();
    const std::optional<Key> next_k = configured_key(local_cfg, "next_key");
    const std::optional<Key> prev_k = configured_key(local_cfg, "prev_key");
    const bool toggle = toggle_mode(local_cfg);

    if (next_k == key)
      return send_first(local_cfg, "next_message", "NEXT", toggle, open_sender, resolver,
                        may_look_up_names);
    if (prev_k == key)
      return send_first(local_cfg, "prev_message", "PREV", toggle, open_sender, resolver,
                        may_look_up_names);
    return {};
  } catch (const std::exception& e) {
    PressRest failed;
    failed.log_lines.emplace_back(std::string("Errore listener: ") + e.what(), true);
    return {false, std::move(failed)};
  }
}

void finish_press(PressRest& rest, const LogFn& log) {
  for (const auto& [text, error] : rest.log_lines) log(text, error);
  if (!rest.send) return;
  try {
    sleep_until(rest.fall);
    rest.send(rest.address, 0);
  } catch (const std::exception& e) {
    log("Errore invio " + rest.direction + ": " + e.what(), true);
  }
}

void on_press(Key key, const LogFn& log, const OpenSenderFn& open_sender, HostResolver& resolver) {
  PressStart start = start_press(key, open_sender, resolver, true);
  if (start.rest) finish_press(*start.rest, log);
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
  reinstaller_.run([this](Key key) { take_press(key); });
}

void KeyListener::take_press(Key key) {
  // One wake-up instead of two on the way to the wire: with nothing in hand or queued, this
  // thread reads the file and sends the 1 itself, and the press thread only logs and sends the
  // 0. A press that would wait for a name lookup, or a hook that must return at once, goes to
  // the press thread whole.
  if (!hook_->callback_may_wait() || !presses_.claim_if_idle()) {
    presses_.push(key);
    return;
  }
  PressStart start = start_press(key, open_sender_, *resolver_, false);
  if (start.deferred)
    presses_.end_claim(key);
  else if (start.rest)
    presses_.end_claim(std::move(*start.rest));
  else
    presses_.end_claim(std::nullopt);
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
  while (std::optional<PressWork> work = presses_.pop()) {
    if (const Key* key = std::get_if<Key>(&*work))
      on_press(*key, log_, open_sender_, *resolver_);
    else
      finish_press(std::get<PressRest>(*work), log_);
  }
}

}  // namespace quarnel
