#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/keys/key_hook.h"
#include "core/log_fn.h"
#include "core/net/host_resolver.h"
#include "core/net/sender_fn.h"
#include "core/settings/destinations.h"

namespace quarnel {

// The stored key names and the keys they stand for.
inline constexpr std::array<std::pair<std::string_view, Key>, 5> key_map{{
    {"page_down", Key::page_down},
    {"page_up", Key::page_up},
    {"right", Key::right},
    {"left", Key::left},
    {"space", Key::space},
}};

// The key a stored name stands for; none for a name outside the five, which no press matches.
std::optional<Key> key_for_name(std::string_view name);

// The width of a trigger pulse: its 0 follows its 1 after this long, unless the next press
// comes first.
inline constexpr auto PULSE_WIDTH = std::chrono::milliseconds(50);

// A press that reaches the program this long after the system saw it (a stalled system, a
// debugger) sends nothing: a late cue is worse than a missing one.
inline constexpr auto LATE_PRESS = std::chrono::milliseconds(250);

// Asks for the settings' host names to be looked up in the background, from a thread that may
// wait for the resolver's lock.
using LookUpFn = std::function<void(const std::vector<std::string>& hosts)>;

// Turns presses into trigger pulses, one press at a time, on one thread. It holds the one open
// pulse: a press of NEXT or PREV first sends the open pulse's 0, then its own 1, so a receiver
// always sees 1, 0, 1, 0 in key order and no cue waits behind another's 50 ms.
class PressHandler {
 public:
  // `look_up` serves a host name that has no address yet; without one, the resolver is asked
  // directly, which suits a thread that may wait for it.
  PressHandler(LogFn log, OpenSenderFn open_sender, HostResolver& resolver, LookUpFn look_up = {});

  // Reads the settings file afresh and, when the key is the NEXT or PREV key, sends its 1 to
  // each destination and opens its pulse (toggle mode: the 1 alone). Not for a modified key, one
  // made while the program's own window had the focus (`into_own_window`), one whose host name has
  // no address yet, or one older than LATE_PRESS as its 1 is about to leave. Never waits for a
  // lookup or a lock. Never throws; every failure is one log line.
  void handle(const Press& press, bool into_own_window = false);

  // When the open pulse's 0 is due; none when no pulse is open.
  std::optional<std::chrono::steady_clock::time_point> pulse_due() const;

  // Sends the open pulse's 0, if a pulse is open.
  void close_pulse();

  // The program's window took the focus: the next press into it says once why nothing fires.
  // Callable from any thread.
  void window_took_focus() { own_window_note_due_ = true; }

 private:
  // Where a cue goes: a destination and its sender. The record's own destination goes unnamed
  // in the log, so that a single destination's lines read as they always have.
  struct Target {
    std::string name;  // "host:port" of a further destination; empty for the record's own
    SendFn send;
  };

  struct OpenPulse {
    std::vector<Target> targets;  // those that took the 1
    std::string address;
    std::string direction;  // NEXT or PREV, for a failed 0
    std::chrono::steady_clock::time_point due;
  };

  // The record's own destination and the further ones, each with its sender, in that order;
  // each that misses this cue says why in `failures`, once per problem.
  std::vector<Target> aim_all(const Config& cfg, const std::vector<Destination>& others,
                              const std::string& direction, std::vector<std::string>& failures);
  // Adds the destination of `record` (its `ip` and `port`) to `targets`, or says why it misses
  // this cue. Throws when its sender cannot be opened.
  void aim(const std::string& name, const Config& record, const std::string& direction,
           std::vector<Target>& targets, std::vector<std::string>& failures);
  // Whether the message left for `target`; a failure goes to `failures` once per problem.
  bool send_to(const Target& target, const std::string& address, std::int32_t value,
               const std::string& direction, std::vector<std::string>& failures);
  void tell_problem(const std::string& name, const std::string& problem, const std::string& line,
                    std::vector<std::string>& lines);
  void report_settings_problem(const std::string& problem);
  void report_dropped(const std::string& reason, const std::string& line);

  LogFn log_;
  OpenSenderFn open_sender_;
  HostResolver& resolver_;
  LookUpFn look_up_;
  std::optional<OpenPulse> open_;
  std::vector<std::string> hosts_in_use_;  // the file's hosts, as the last press read them
  // For each destination that failed, its problem as the log heard it, until it works again.
  std::map<std::string, std::string> problems_told_;
  std::string dropped_told_;  // why cues are being dropped, as the log heard it, until one leaves
  std::atomic<bool> own_window_note_due_ = true;
};

// One press handled whole on the calling thread: its 1, then its 0 after PULSE_WIDTH.
void on_press(const Press& press, const LogFn& log, const OpenSenderFn& open_sender,
              HostResolver& resolver);

}  // namespace quarnel
