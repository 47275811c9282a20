#include "core/press/press_handler.h"

#include <utility>

#include "core/net/numeric_host.h"
#include "core/press/monotonic_sleep.h"
#include "core/settings/config.h"
#include "core/settings/destinations.h"
#include "core/settings/settings_problem_note.h"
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

// "Errore invio NEXT: {problem}", or for a further destination "Errore invio NEXT a {name}: ...".
std::string send_error(const std::string& direction, const std::string& name,
                       const std::string& problem) {
  return "Errore invio " + direction + (name.empty() ? "" : " a " + name) + ": " + problem;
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
      look_up_(look_up ? std::move(look_up) : [&resolver](const std::vector<std::string>& hosts) {
        resolver.look_up(hosts);
      }) {
  settings_problem_note().file_works();  // this log has heard of no problem yet
}

void PressHandler::handle(const Press& press, bool into_own_window) {
  if (press.modifier_held) return;

  // Every press reads the file, matching or not: applied settings count from the next press,
  // and a deleted file is made again.
  Config cfg;
  std::vector<Destination> others;
  std::optional<Cue> cue;
  bool toggle = false;
  try {
    bool created = false;
    cfg = load_config(&created);
    if (created) log_(DEFAULTS_WRITTEN, true);
    // The resolver keeps only the names the file holds now; telling it takes no lock.
    others = other_destinations(cfg);  // the window names those left out
    hosts_in_use_ = destination_hosts(cfg, others);
    resolver_.in_use(hosts_in_use_);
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
  std::vector<std::string> failures;  // logged after the cue's own line, so the status ends red
  const auto log_failures = [&] {
    for (const std::string& line : failures) log_(line, true);
  };
  std::string address;
  try {
    address = required_address(cfg, cue->address_key);
  } catch (const std::exception& e) {
    tell_problem("", e.what(), send_error(direction, "", e.what()), failures);
    return log_failures();
  }
  std::vector<Target> targets = aim_all(cfg, others, direction, failures);
  if (targets.empty()) return log_failures();

  // Judged as the 1 is about to leave, so the file read, the addresses and the senders' opening
  // all count. A stalled system hands over its presses in a burst: one line for the burst.
  const auto late = std::chrono::steady_clock::now() - press.time;
  if (late > LATE_PRESS) {
    log_failures();
    report_dropped(
        "late",
        "Pressione " + direction + " arrivata con " +
            std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(late).count()) +
            " ms di ritardo (oltre " + std::to_string(LATE_PRESS.count()) +
            " ms): nessun impulso inviato");
    return;
  }

  // The pulse still open ends now, before the new 1: the receiver sees 1, 0, 1, 0 in key order.
  close_pulse();
  std::vector<Target> sent;
  for (Target& target : targets)
    if (send_to(target, address, 1, direction, failures)) sent.push_back(std::move(target));
  // Counted from the 1s leaving, so neither the log call nor a wait for a CPU widens the pulse.
  const auto due = std::chrono::steady_clock::now() + PULSE_WIDTH;
  if (!sent.empty()) {
    dropped_told_.clear();
    if (!toggle) open_ = OpenPulse{std::move(sent), address, direction, due};
    log_("Invio " + direction, false);
  }
  log_failures();
}

std::vector<PressHandler::Target> PressHandler::aim_all(const Config& cfg,
                                                        const std::vector<Destination>& others,
                                                        const std::string& direction,
                                                        std::vector<std::string>& failures) {
  // The record's own destination first, then the further ones in the file's order, so their 1s
  // leave back to back. One that cannot be reached now misses this cue; the others do not wait.
  std::vector<Target> targets;
  const auto aim_or_tell = [&](const std::string& name, const Config& record) {
    try {
      aim(name, record, direction, targets, failures);
    } catch (const std::exception& e) {
      tell_problem(name, e.what(), send_error(direction, name, e.what()), failures);
    }
  };
  aim_or_tell("", cfg);
  for (const Destination& other : others)
    aim_or_tell(other.name(), Config{{"ip", other.host}, {"port", other.port}});
  return targets;
}

void PressHandler::aim(const std::string& name, const Config& record, const std::string& direction,
                       std::vector<Target>& targets, std::vector<std::string>& failures) {
  const std::string host = required_text(record, "ip");
  const HostAnswer answer = resolver_.answer_now(host);
  if (answer.address) {
    targets.push_back({name, open_sender_(aimed_at(record, *answer.address))});
    return;
  }
  // Waiting for the name server would send the cue late: the destination misses this cue, the
  // lookup goes on in the background, and the presses after it take its answer.
  look_up_(hosts_in_use_);
  if (!answer.error.empty())
    tell_problem(name, answer.error, send_error(direction, name, answer.error), failures);
  else if (name.empty())
    tell_problem(name, "lookup " + host,
                 "Pressione " + direction + " scartata: l'indirizzo di " + shown(host) +
                     " non è ancora noto (ricerca in corso)",
                 failures);
  else
    tell_problem(name, "lookup " + host,
                 "Pressione " + direction + " non inviata a " + name +
                     ": l'indirizzo non è ancora noto (ricerca in corso)",
                 failures);
}

bool PressHandler::send_to(const Target& target, const std::string& address, std::int32_t value,
                           const std::string& direction, std::vector<std::string>& failures) {
  try {
    target.send(address, value);
    problems_told_.erase(target.name);
    return true;
  } catch (const std::exception& e) {
    tell_problem(target.name, e.what(), send_error(direction, target.name, e.what()), failures);
    return false;
  }
}

void PressHandler::tell_problem(const std::string& name, const std::string& problem,
                                const std::string& line, std::vector<std::string>& lines) {
  // One line for each problem of a destination, not one for every cue it misses: again only
  // once it has worked meanwhile, or its problem has changed.
  auto [told, added] = problems_told_.try_emplace(name, problem);
  if (!added && told->second == problem) return;
  told->second = problem;
  lines.push_back(line);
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
  std::vector<std::string> failures;
  for (const Target& target : pulse.targets)
    send_to(target, pulse.address, 0, pulse.direction, failures);
  for (const std::string& line : failures) log_(line, true);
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
