#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/keys/key_hook.h"
#include "core/settings/config.h"
#include "core/settings/destinations.h"

namespace quarnel {

// One direction's cue as the settings give it; what it sends, and where, is each destination's.
struct CueSettings {
  const char* direction = "";  // "NEXT" or "PREV", as the log names it
  Direction which = Direction::next;
  std::optional<Key> key;  // none: the stored name is none of the five keys
};

// The settings as every reader needs them, made from the file's text (or from the record that
// Apply saves) by the functions below and never changed afterwards. A press, the Test, the
// start-up probe, the notices and the form all read this one value, so no two of them can judge
// a setting differently; a press reads it without touching the file.
struct Settings {
  // What the form shows and Apply starts from: the file's record, with the default in place of
  // each required key that cannot be used (and named in `file_problem`).
  Config record;
  // The file's record as written, before any default stood in for a value (none when the file
  // holds no object): what an untouched Apply keeps of a value the form cannot show.
  Config as_written;
  // Why the file cannot be used as it stands: not readable, not JSON, a required key missing or
  // of the wrong type, a `toggle_mode` that is neither true nor false. Empty when it can be.
  // While it is set, presses send nothing: a guess would send other cues than the user wrote.
  std::string file_problem;
  // No file could be made in the working folder: a press says once that nothing is sent, since
  // nothing in the form or the file shows it.
  bool press_says_problem = false;
  CueSettings next, prev;
  bool toggle_mode = false;  // the record's own, which the form shows
  // Where each cue goes and what it gets there: the record's own `ip` and `port` first, with
  // `problem` set when it can never get one, then each further destination that can, in the
  // file's order, none twice.
  std::vector<Destination> destinations;
  // One line for each setting that is kept as written but leaves a cue dead or unreliable, for
  // the log in red: the status shows an error while any stands. The record's own destination's
  // line comes first when it can never get a cue; the start-up probe says that one itself.
  std::vector<std::string> notices;

  bool usable() const { return file_problem.empty(); }
  // Whether the first notice is the record's own destination's.
  bool main_destination_fails() const { return !destinations.front().problem.empty(); }

  // The direction `key` fires (NEXT is asked first, so it wins when both name one key), or none.
  const CueSettings* cue_for(Key key) const {
    if (next.key == key) return &next;
    if (prev.key == key) return &prev;
    return nullptr;
  }

  // The destinations' host names, for the resolver to look up ahead of the presses.
  std::vector<std::string> host_names() const;
};

// The settings that `record` holds, as Apply saves it (or a test writes it). `repeated_keys` are
// the record's keys that its file writes more than once, each named in a notice.
Settings settings_from_record(const Config& record,
                              const std::vector<std::string>& repeated_keys = {});

// The settings a settings file's text holds; a text that holds no JSON object gives the defaults,
// for the form, and says why in `file_problem`.
Settings settings_from_text(std::string_view text);

// The settings when the file itself cannot be read, or made (`cannot_be_made`): the defaults for
// the form, and `problem`.
Settings unreadable_settings(std::string problem, bool cannot_be_made = false);

}  // namespace quarnel
