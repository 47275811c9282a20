#include "core/press/press_handler.h"

#include <algorithm>
#include <utility>

#include "core/settings/host_syntax.h"

#include "core/shown_text.h"

namespace quarnel {

namespace {

// "Errore invio NEXT: {problem}", or for a further destination "Errore invio NEXT a {name}: ...".
std::string send_error(const std::string& direction, const std::string& name,
                       const std::string& problem) {
  return "Errore invio " + direction + (name.empty() ? "" : " a " + name) + ": " + problem;
}

// What a destination's problems are told by: its name, and its messages, since one receiver may be
// listed twice with other messages, and each is told of its own problems.
std::string problem_key(const Destination& destination) {
  return destination.name() + " " + destination.messages_text();
}

}  // namespace

PressHandler::PressHandler(LogFn log, OpenSenderFn open_sender, HostResolver& resolver,
                           PublishedSettings& settings, LookUpFn look_up)
    : log_(std::move(log)),
      open_sender_(std::move(open_sender)),
      resolver_(resolver),
      settings_(settings),
      look_up_(look_up ? std::move(look_up) : [&resolver](const std::vector<std::string>& hosts) {
        resolver.look_up(hosts);
      }) {}

void PressHandler::handle(const Press& press, bool into_own_window) {
  if (press.modifier_held) return;
  // The settings in effect, made when the file changed: a press reads no file, and a key that is
  // no cue costs nothing more than this look.
  const PublishedSettings::PressHold settings(settings_);
  const CueSettings* cue = settings->cue_for(press.key);
  if (!cue) return;
  // The window has said why the file cannot be used; a guess would send other cues than the
  // user wrote. Where no file could be made at all, nothing else shows it: the press says so.
  if (!settings->usable()) {
    if (settings->press_says_problem && settings->file_problem != unusable_told_) {
      unusable_told_ = settings->file_problem;
      log_(std::string("Pressione ") + cue->direction +
               " non inviata: nessun impulso parte finché config.json non si può creare (vedi "
               "sopra).",
           true);
    }
    return;
  }

  if (press.foreign_grab != 0) {
    // The key reached neither the form nor the slides, so no cue either; said once for a grab.
    if (std::exchange(foreign_grab_told_, press.foreign_grab) != press.foreign_grab)
      log_(
          "Un altro programma ha preso la tastiera alla finestra di OSC Quarnel: i tasti vanno "
          "a lui, non alla presentazione, e nessun impulso viene inviato.",
          false);
    return;
  }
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
  forget_problems_but_of(*settings);
  std::vector<Target> targets = aim_all(*settings, *cue, failures);
  if (targets.empty()) return log_failures();

  // Judged as the 1 is about to leave, so the addresses and the senders' opening all count. A
  // stalled system hands over its presses in a burst: one line for the burst.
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

  // The pulse still open ends now, before the new 1s: the receiver sees 1, 0, 1, 0 in key order.
  close_pulse();
  bool sent = false;
  std::vector<Target> pulsing;
  for (Target& target : targets) {
    if (!send_to(target, true, direction, failures)) continue;
    sent = true;
    if (target.pulses) pulsing.push_back(std::move(target));
  }
  // Counted from the 1s leaving, so neither the log call nor a wait for a CPU widens the pulse.
  const auto due = std::chrono::steady_clock::now() + PULSE_WIDTH;
  if (sent) {
    dropped_told_.clear();
    if (!pulsing.empty()) open_ = OpenPulse{std::move(pulsing), direction, due};
    log_("Invio " + direction, false);
  }
  log_failures();
}

std::vector<PressHandler::Target> PressHandler::aim_all(const Settings& settings,
                                                        const CueSettings& cue,
                                                        std::vector<std::string>& failures) {
  // The record's own destination first, then the further ones in the file's order, so their 1s
  // leave back to back. One that cannot be reached now misses this cue; the others do not wait.
  const std::string direction = cue.direction;
  std::vector<Target> targets;
  std::vector<Sender> kept;
  // Where each target's messages go, for the spellings of one receiver below.
  std::vector<std::pair<const Destination*, std::uint32_t>> aimed;
  for (const Destination& destination : settings.destinations) {
    const bool own = &destination == &settings.destinations.front();
    Target target{problem_key(destination),
                  own ? std::string() : destination.name(),
                  {},
                  {},
                  destination.value,
                  destination.pulses()};
    if (!destination.problem.empty()) {
      tell_problem(target.key, destination.problem,
                   send_error(direction, target.name, destination.problem), failures);
      continue;
    }
    const CueMessage& message = destination.message(cue.which);
    if (!message.problem.empty()) {
      // Told by the direction too: the other direction still reaches this destination.
      tell_problem(target.key + " " + direction, message.problem,
                   send_error(direction, target.name, message.problem), failures);
      continue;
    }
    const std::optional<std::uint32_t> address =
        address_of(destination, settings, target, direction, failures);
    if (!address) continue;
    // Two spellings of one receiver (a name and its address, two names of one machine) with the
    // same messages get one cue: it would fire twice. Other messages are other cues.
    const auto same = std::find_if(aimed.begin(), aimed.end(), [&](const auto& earlier) {
      return earlier.second == *address && earlier.first->port == destination.port &&
             earlier.first->same_messages(destination);
    });
    if (same != aimed.end()) {
      const std::string receiver = ipv4_text(*address) + ":" + std::to_string(destination.port);
      tell_problem(target.key, "same " + receiver,
                   "Altre destinazioni: " + destination.name() + " e " + same->first->name() +
                       " sono lo stesso ricevitore (" + receiver +
                       "): riceve ogni segnale una volta sola",
                   failures);
      continue;
    }
    try {
      target.send = sender_for(*address, destination.port);
      const bool kept_already = std::any_of(kept.begin(), kept.end(), [&](const Sender& sender) {
        return sender.address == *address && sender.port == destination.port;
      });
      if (!kept_already) kept.push_back({*address, destination.port, target.send});
      aimed.emplace_back(&destination, *address);
      target.address = message.address;
      targets.push_back(std::move(target));
    } catch (const std::exception& e) {
      tell_problem(target.key, e.what(), send_error(direction, target.name, e.what()), failures);
    }
  }
  // Only the senders of the destinations in effect stay; a socket the open pulse still needs
  // for its 0 lives on in the pulse.
  senders_ = std::move(kept);
  return targets;
}

std::optional<std::uint32_t> PressHandler::address_of(const Destination& destination,
                                                      const Settings& settings,
                                                      const Target& target,
                                                      const std::string& direction,
                                                      std::vector<std::string>& failures) {
  if (destination.ipv4) return destination.ipv4;
  const HostAnswer* answer = resolver_.answer_now(destination.host);
  if (answer && answer->ipv4) return answer->ipv4;
  // Waiting for the name server would send the cue late: the destination misses this cue, the
  // lookup goes on in the background, and the presses after it take its answer.
  look_up_(settings.host_names());
  if (answer && !answer->error.empty())
    tell_problem(target.key, answer->error, send_error(direction, target.name, answer->error),
                 failures);
  else if (target.name.empty())
    tell_problem(target.key, "lookup",
                 "Pressione " + direction + " scartata: l'indirizzo di " + shown(destination.host) +
                     " non è ancora noto (ricerca in corso)",
                 failures);
  else
    tell_problem(target.key, "lookup",
                 "Pressione " + direction + " non inviata a " + target.name +
                     ": l'indirizzo non è ancora noto (ricerca in corso)",
                 failures);
  return std::nullopt;
}

const SendFn& PressHandler::sender_for(std::uint32_t address, int port) {
  for (const Sender& sender : senders_)
    if (sender.address == address && sender.port == port) return sender.send;
  senders_.push_back({address, port, open_sender_(address, port)});
  return senders_.back().send;
}

bool PressHandler::send_to(const Target& target, bool on, const std::string& direction,
                           std::vector<std::string>& failures) {
  try {
    target.send(target.address, cue_argument(target.value, on));
    worked(target.key);
    return true;
  } catch (const std::exception& e) {
    tell_problem(target.key, e.what(), send_error(direction, target.name, e.what()), failures);
    return false;
  }
}

void PressHandler::tell_problem(const std::string& key, const std::string& problem,
                                const std::string& line, std::vector<std::string>& lines) {
  auto [told, added] = problems_told_.try_emplace(key, problem);
  failing_ = problems_told_.size();
  if (!added && told->second == problem) return;
  told->second = problem;
  lines.push_back(line);
}

void PressHandler::worked(const std::string& key) {
  if (problems_told_.erase(key)) failing_ = problems_told_.size();
}

void PressHandler::forget_problems_but_of(const Settings& settings) {
  if (problems_told_.empty()) return;  // a press that goes well allocates nothing here
  std::erase_if(problems_told_, [&](const auto& told) {
    return std::none_of(
        settings.destinations.begin(), settings.destinations.end(), [&](const Destination& d) {
          const std::string key = problem_key(d);
          // A direction's problem stands while its address still holds it.
          return told.first == key || (told.first == key + " NEXT" && !d.next.problem.empty()) ||
                 (told.first == key + " PREV" && !d.prev.problem.empty());
        });
  });
  failing_ = problems_told_.size();
}

void PressHandler::report_dropped(const std::string& reason, const std::string& line) {
  // One line for a run of dropped cues with one reason (a held key, a burst after a stall),
  // not one for each.
  if (reason == dropped_told_) return;
  dropped_told_ = reason;
  log_(line, true);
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
  for (const Target& target : pulse.targets) send_to(target, false, pulse.direction, failures);
  for (const std::string& line : failures) log_(line, true);
}

}  // namespace quarnel
