#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/settings/config.h"

namespace quarnel {

// The optional list of further destinations, "host:port" texts, that get every cue the record's
// own `ip` and `port` get.
inline constexpr const char* ALSO_SEND_TO = "also_send_to";

// The most destinations a record has, its own included: the resolver keeps an answer ready for
// each name, so a press never waits for one.
inline constexpr std::size_t MAX_DESTINATIONS = 16;

// Why a further destination past MAX_DESTINATIONS gets nothing.
std::string too_many_destinations();

// One place a cue goes to.
struct Destination {
  std::string host;  // as the settings hold it
  int port = 0;
  // The address, when `host` is one written in full; a name's address comes from the resolver.
  std::optional<std::uint32_t> ipv4;
  // Why no datagram can ever go there, or empty when one can.
  std::string problem;

  // "host:port", as the log names it.
  std::string name() const;
  // The same host in other letter cases is the same destination.
  bool same_as(const Destination& other) const;
};

// A "host:port" text as a destination, the host as `ip` takes it and the port as `port` does.
// Throws ConfigError with why it can never work.
Destination destination_from_text(std::string_view text);

// The record's own `ip` and `port`, checked as every host and port is; `problem` says why it can
// never get a cue. The record's keys are assumed usable (with_usable_keys).
Destination main_destination(const Config& cfg);

// The texts of `also_send_to`: none when the record has no such key. Throws ConfigError when it
// holds anything but a list of texts.
std::vector<std::string> also_send_to_texts(const Config& cfg);

// Whether `destination` is one of `earlier`: a receiver would get each cue twice.
bool repeats_any(const Destination& destination, const std::vector<Destination>& earlier);

// The further destinations of a record, in its order: each text that names a destination which
// no earlier one names (the record's own included), so that no receiver gets a cue twice, up to
// MAX_DESTINATIONS in all.
// `problems`, when given, gets one line for each text left out, and one for a key that is no
// list of texts, each starting with what it is about.
std::vector<Destination> other_destinations(const Config& cfg,
                                            std::vector<std::string>* problems = nullptr);

// The form's one-line field: texts between commas, white space around them dropped, and empty
// ones too (a comma at the end).
std::vector<std::string> texts_from_field(std::string_view field);

// The texts as the form's field shows them.
std::string field_from_texts(const std::vector<std::string>& texts);

}  // namespace quarnel
