#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/keys/key_hook.h"
#include "core/log_fn.h"
#include "core/net/host_resolver.h"
#include "core/net/sender_fn.h"
#include "core/settings/published_settings.h"

namespace quarnel {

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
// pulse: a press of NEXT or PREV first sends the open pulse's 0s, then its own 1s, so a receiver
// always sees 1, 0, 1, 0 in key order and no cue waits behind another's 50 ms. Each destination
// gets its own address and argument: the 1 and 0 of an int or a float, or the address alone,
// which has nothing to close.
class PressHandler {
 public:
  // `look_up` serves a host name that has no address yet; without one, the resolver is asked
  // directly, which suits a thread that may wait for it.
  PressHandler(LogFn log, OpenSenderFn open_sender, HostResolver& resolver,
               PublishedSettings& settings, LookUpFn look_up = {});

  // When the key is the NEXT or PREV key of the settings in effect, sends its 1 to each
  // destination and opens the pulse of those that close one (toggle mode: the 1 alone). Not for a
  // modified key, one made while the program's own window had the focus (`into_own_window`), one
  // that another program's keyboard grab took from that window (`Press::foreign_grab`), one whose
  // host name has no address yet, one older than LATE_PRESS as its 1 is about to leave, or while
  // the settings file cannot be used. Never touches a file, never waits for a lookup or a lock; a
  // key that is no cue costs no allocation and no log line. Never throws; every failure is one log
  // line.
  void handle(const Press& press, bool into_own_window = false);

  // When the open pulse's 0 is due; none when no pulse is open.
  std::optional<std::chrono::steady_clock::time_point> pulse_due() const;

  // Sends the open pulse's 0s, if a pulse is open.
  void close_pulse();

  // The program's window took the focus: the next press into it says once why nothing fires.
  // Callable from any thread.
  void window_took_focus() { own_window_note_due_ = true; }

  // Whether a destination missed the last cue meant for it (or can never get one): the status
  // shows an error until a cue reaches it again. Callable from any thread.
  bool destination_failing() const { return failing_ > 0; }

 private:
  // Where a cue goes: a destination, its sender and its message. The record's own destination
  // goes unnamed in the log, so that a single destination's lines read as they always have. The
  // message is copied: the open pulse's 0 may leave after the settings it came from are gone.
  struct Target {
    std::string key;   // "host:port" and its messages, which its problems are told by
    std::string name;  // the same for a further destination; empty for the record's own
    SendFn send;
    std::string address;
    ValueKind value = ValueKind::integer;
    bool pulses = true;  // a 0 (or 0.0) follows the 1
  };

  struct OpenPulse {
    std::vector<Target> targets;  // those that took the 1 and close it
    std::string direction;        // NEXT or PREV, for a failed 0
    std::chrono::steady_clock::time_point due;
  };

  // A socket of its own for each address a cue went to, kept while the settings send there: a
  // socket opened at every press would cost each cue the system's time to open it.
  struct Sender {
    std::uint32_t address;
    int port;
    SendFn send;
  };

  // Every destination of `settings` with its sender and its message for `cue`, the record's own
  // first; each that misses this cue says why in `failures`, once per problem.
  std::vector<Target> aim_all(const Settings& settings, const CueSettings& cue,
                              std::vector<std::string>& failures);
  // The address to send to for `target`'s destination now, or why there is none in `failures`.
  std::optional<std::uint32_t> address_of(const Destination& destination, const Settings& settings,
                                          const Target& target, const std::string& direction,
                                          std::vector<std::string>& failures);
  // The kept sender for `address` and `port`, opened now if there is none; throws when it cannot
  // be opened.
  const SendFn& sender_for(std::uint32_t address, int port);
  // Whether `target`'s message left, the one a press sends (`on`) or the one that closes its
  // pulse; a failure goes to `failures` once per problem.
  bool send_to(const Target& target, bool on, const std::string& direction,
               std::vector<std::string>& failures);
  // One line for each problem of a destination (told by `key`), not one for every cue it
  // misses: again only once it has worked meanwhile, or its problem has changed.
  void tell_problem(const std::string& key, const std::string& problem, const std::string& line,
                    std::vector<std::string>& lines);
  void worked(const std::string& key);
  // Forgets the problems of destinations the settings no longer name.
  void forget_problems_but_of(const Settings& settings);
  void report_dropped(const std::string& reason, const std::string& line);

  LogFn log_;
  OpenSenderFn open_sender_;
  HostResolver& resolver_;
  PublishedSettings& settings_;
  LookUpFn look_up_;
  std::optional<OpenPulse> open_;
  std::vector<Sender> senders_;
  // For each destination that failed, its problem as the log heard it, until it works again.
  std::map<std::string, std::string> problems_told_;
  std::atomic<std::size_t> failing_ = 0;  // how many problems_told_ holds
  std::string dropped_told_;   // why cues are being dropped, as the log heard it, until one leaves
  std::string unusable_told_;  // the settings' problem a press last said
  std::atomic<bool> own_window_note_due_ = true;
  std::uint32_t foreign_grab_told_ = 0;  // the grab the log last said took the keys
};

}  // namespace quarnel
