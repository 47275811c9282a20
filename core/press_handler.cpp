#include "core/press_handler.h"

#include <utility>

#include "core/config.h"
#include "core/monotonic_sleep.h"
#include "core/numeric_host.h"
#include "core/settings_problem_note.h"
#include "core/shown_text.h"

namespace quarnel {

namespace {

std::optional<Key> configured_key(const Config& cfg, const char* name_key) {
  const Config& name = required(cfg, name_key);
  return name.is_string() ? key_for_name(name.get_ref<const std::string&>()) : std::nullopt;
}

// What a press needs of the settings file: which direction the key fires, if any.
struct Cue {
  const char* direction;    // NEXT or PREV
  const char* address_key;  // the record's key of its OSC address
};

std::optional<Cue> cue_for(const Config& cfg, Key key) {
  // NEXT is tested first: when both settings name the same key, only NEXT fires.
  if (configured_key(cfg, "next_key") == key) return Cue{"NEXT", "next_message"};
  if (configured_key(cfg, "prev_key") == key) return Cue{"PREV", "prev_message"};
  return std::nullopt;
}

}  // namespace

std::optional<Key> key_for_name(std::string_view name) {
  for (const auto& [key_name, key] : key_map)
    if (key_name == name) return key;
  return std::nullopt;
}

PressHandler::PressHandler(LogFn log, OpenSenderFn open_sender, HostResolver& resolver,
                           LookUpFn look_up)
    : log_(std::move(log)),
      open_sender_(std::move(open_sender)),
      resolver_(resolver),
      look_up_(look_up ? std::move(look_up)
                       : [&resolver](const std::string& host) { resolver.look_up(host); }) {
  settings_problem_note().file_works();  // this log has heard of no problem yet
}

void PressHandler::handle(const Press& press, bool into_own_window) {
  if (press.modifier_held) return;

  // Every press reads the file, matching or not: applied settings count from the next press,
  // and a deleted file is made again.
  Config cfg;
  std::optional<Cue> cue;
  bool toggle = false;
  try {
    bool created = false;
    cfg = load_config(&created);
    if (created) log_(DEFAULTS_WRITTEN, true);
    // The resolver keeps only the name the file holds now; telling it takes no lock.
    if (auto ip = cfg.find("ip"); ip != cfg.end() && ip->is_string())
      resolver_.in_use(ip->get_ref<const std::string&>());
    cue = cue_for(cfg, press.key);
    toggle = toggle_mode(cfg);  // before a 1 goes out that would need a 0
    settings_problem_note().file_works();
  } catch (const std::exception& e) {
    report_settings_problem(e.what());
    return;
  }
  if (!cue) return;

  if (into_own_window) {
    // The key went to the form, not to the slide show; a cue now would put the two apart.
    if (own_window_note_due_.exchange(false))
      log_(
          "La finestra di OSC Quarnel ha il focus: i tasti vanno a lei, non alla "
          "presentazione, e nessun impulso viene inviato.",
          false);
    return;
  }

  const std::string direction = cue->direction;
  try {
    const std::string host = required_text(cfg, "ip");
    const HostAnswer answer = resolver_.answer_now(host);
    if (!answer.address) {
      // Waiting for the name server would send the cue late: this press is dropped, the lookup
      // goes on in the background, and the presses after it take its answer.
      look_up_(host);
      if (answer.error.empty())
        report_dropped("address " + host, "Pressione " + direction + " scartata: l'indirizzo di " +
                                              shown(host) +
                                              " non è ancora noto (ricerca in corso)");
      else
        report_dropped("address " + host + answer.error,
                       "Errore invio " + direction + ": " + answer.error);
      return;
    }
    SendFn send = open_sender_(aimed_at(cfg, *answer.address));
    const std::string address = required_address(cfg, cue->address_key);

    // Judged as the 1 is about to leave, so the file read, the address and the sender's opening
    // all count. A stalled system hands over its presses in a burst: one line for the burst.
    const auto late = std::chrono::steady_clock::now() - press.time;
    if (late > LATE_PRESS) {
      report_dropped(
          "late",
          "Pressione " + direction + " arrivata con " +
              std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(late).count()) +
              " ms di ritardo (oltre " + std::to_string(LATE_PRESS.count()) +
              " ms): nessun impulso inviato");
      return;
    }

    // The pulse still open ends now, before the new 1: the receiver sees 1, 0, 1, 0 in key
    // order.
    close_pulse();
    send(address, 1);
    // Counted from the 1 leaving, so neither the log call nor a wait for a CPU widens the pulse.
    const auto due = std::chrono::steady_clock::now() + PULSE_WIDTH;
    dropped_told_.clear();
    if (!toggle) open_ = OpenPulse{std::move(send), address, direction, due};
    log_("Invio " + direction, false);
  } catch (const std::exception& e) {
    log_("Errore invio " + direction + ": " + e.what(), true);
  }
}

void PressHandler::report_dropped(const std::string& reason, const std::string& line) {
  // One line for a run of dropped cues with one reason (a held key, a burst after a stall),
  // not one for each.
  if (reason == dropped_told_) return;
  dropped_told_ = reason;
  log_(line, true);
}

void PressHandler::report_settings_problem(const std::string& problem) {
  // One line for each problem, not one for every key typed while the user fixes the file, nor a
  // second one for a problem that the window has already reported.
  if (settings_problem_note().is_news(problem)) log_("Errore listener: " + problem, true);
}

std::optional<std::chrono::steady_clock::time_point> PressHandler::pulse_due() const {
  if (!open_) return std::nullopt;
  return open_->due;
}

void PressHandler::close_pulse() {
  if (!open_) return;
  OpenPulse pulse = std::move(*open_);
  open_.reset();
  try {
    pulse.send(pulse.address, 0);
  } catch (const std::exception& e) {
    log_("Errore invio " + pulse.direction + ": " + e.what(), true);
  }
}

void on_press(const Press& press, const LogFn& log, const OpenSenderFn& open_sender,
              HostResolver& resolver) {
  PressHandler handler(log, open_sender, resolver);
  handler.handle(press);
  if (const auto due = handler.pulse_due()) {
    sleep_until(*due);
    handler.close_pulse();
  }
}

}  // namespace quarnel
