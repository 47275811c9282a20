#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/net/osc_argument.h"
#include "core/settings/config.h"

namespace quarnel {

// The optional list of further destinations that get every cue the record's own `ip` and `port`
// get: each a "host:port" text, or an object whose "to" is one and whose other keys give it
// messages of its own.
inline constexpr const char* ALSO_SEND_TO = "also_send_to";

// An entry object's destination, the one key it cannot do without.
inline constexpr const char* ENTRY_TO = "to";

// What the messages carry, at the top of the record (the record's own destination's) and in an
// entry object: "int", "float" or "none".
inline constexpr const char* VALUE_KEY = "value";

// The most destinations a record has, its own included: the resolver keeps an answer ready for
// each name, so a press never waits for one.
inline constexpr std::size_t MAX_DESTINATIONS = 16;

// Why a further destination past MAX_DESTINATIONS gets nothing.
std::string too_many_destinations();

// A direction of the cue: the NEXT key's or the PREV key's.
enum class Direction { next, prev };

// What a destination's messages carry: the integer 1, then 0 when the pulse ends (1 alone in
// toggle mode); the float 1.0, then 0.0 (1.0 alone); or nothing, the address alone, one message
// per press with nothing to close.
enum class ValueKind { integer, floating, none };

// "int", "float" or "none", as the file writes it.
std::string_view value_kind_name(ValueKind kind);

// The kind a "value" of the file names. Anything but those three texts is never guessed at:
// ConfigError.
ValueKind value_kind_from(const Config& value);

// The argument of a message of `kind`: the one a press sends (`on`), or the one that closes its
// pulse.
OSCArgument cue_argument(ValueKind kind, bool on);

// One direction's message to one destination.
struct CueMessage {
  std::string address;
  // Why it can never be sent (its address holds a NUL, which ends an address on the wire), or
  // empty when it can.
  std::string problem;

  bool operator==(const CueMessage&) const = default;
};

// One place a cue goes to, and what it gets there.
struct Destination {
  std::string host;  // as the settings hold it
  int port = 0;
  // The address, when `host` is one written in full; a name's address comes from the resolver.
  std::optional<std::uint32_t> ipv4;
  // Why no datagram can ever go there, or empty when one can.
  std::string problem;
  // Its messages: the record's own addresses, value and toggle mode, unless its entry gives its
  // own.
  CueMessage next, prev;
  ValueKind value = ValueKind::integer;
  bool toggle_mode = false;

  const CueMessage& message(Direction direction) const {
    return direction == Direction::next ? next : prev;
  }
  // Whether a press's message is followed by a closing one when the pulse ends.
  bool pulses() const { return value != ValueKind::none && !toggle_mode; }

  // "host:port", as the log names it.
  std::string name() const;
  // The same host in other letter cases is the same destination.
  bool same_as(const Destination& other) const;
  // Whether a press sends both the same messages: addresses, argument and pulse.
  bool same_messages(const Destination& other) const;
  // Its messages as the log describes them: "/go, /playhead/previous, senza valore".
  std::string messages_text() const;
};

// A "host:port" text as a destination, the host as `ip` takes it and the port as `port` does.
// Throws ConfigError with why it can never work.
Destination destination_from_text(std::string_view text);

// The record's own `ip` and `port` with its messages, checked as every destination is; `problem`
// says why it can never get a cue. The record's keys are assumed usable (with_usable_keys).
Destination main_destination(const Config& cfg);

// An entry of `also_send_to` as a destination: a "host:port" text, or an object with "to" and
// any of "next_message", "prev_message", "value" and "toggle_mode", each key it leaves out taken
// from `cfg`, whose keys are assumed usable. Throws ConfigError with why it can never get a cue.
Destination destination_from_entry(const Config& entry, const Config& cfg);

// How a line names an entry: its "host:port" in quotes, or the entry as JSON when it has none.
std::string entry_label(const Config& entry);

// The entries of `also_send_to`, an empty list when the record has no such key. Throws
// ConfigError when it holds anything but a list.
Config also_send_to_entries(const Config& cfg);

// Whether `destination` is one of `earlier` and sends it the same messages: a receiver would get
// each cue twice.
bool repeats_any(const Destination& destination, const std::vector<Destination>& earlier);

// The further destinations of a record, in its order: each entry that can get a cue and does not
// repeat an earlier one (the record's own included), so that no receiver gets a message twice, up
// to MAX_DESTINATIONS in all.
// `problems`, when given, gets one line for each entry left out, and one for a key that is no
// list, each starting with what it is about.
std::vector<Destination> other_destinations(const Config& cfg,
                                            std::vector<std::string>* problems = nullptr);

// Texts between commas, white space around them dropped, and empty ones too (a comma at the
// end): a list of destinations pasted into the form as the one-line field took it.
std::vector<std::string> texts_from_field(std::string_view field);

// The texts between commas, as a line lists them.
std::string field_from_texts(const std::vector<std::string>& texts);

}  // namespace quarnel
