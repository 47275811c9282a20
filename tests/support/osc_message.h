#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace quarnel::testing {

// An OSC message as liblo's own decoder reads it: int and float arguments, or none.
struct OSCMessage {
  std::string address;
  std::string types;
  std::vector<std::int32_t> values;  // the int arguments
  std::vector<float> floats = {};    // the float arguments

  bool operator==(const OSCMessage&) const = default;
};

// How a test failure shows one, e.g. /slide/next i 1, /eos/key/go_0 f 1.0.
inline void PrintTo(const OSCMessage& message, std::ostream* out) {
  *out << message.address << ' ' << message.types;
  for (std::int32_t value : message.values) *out << ' ' << value;
  for (float value : message.floats) *out << ' ' << std::showpoint << value << std::noshowpoint;
}

// The messages a press sends with the default addresses.
inline const OSCMessage NEXT_1{"/slide/next", "i", {1}};
inline const OSCMessage NEXT_0{"/slide/next", "i", {0}};
inline const OSCMessage PREV_1{"/slide/prev", "i", {1}};
inline const OSCMessage PREV_0{"/slide/prev", "i", {0}};
using Messages = std::vector<OSCMessage>;

}  // namespace quarnel::testing
