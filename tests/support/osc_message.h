#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace quarnel::testing {

// An OSC message as liblo's own decoder reads it; only int arguments are expected.
struct OSCMessage {
  std::string address;
  std::string types;
  std::vector<std::int32_t> values;

  bool operator==(const OSCMessage&) const = default;
};

// How a test failure shows one, e.g. /slide/next i 1.
inline void PrintTo(const OSCMessage& message, std::ostream* out) {
  *out << message.address << ' ' << message.types;
  for (std::int32_t value : message.values) *out << ' ' << value;
}

// The messages a press sends with the default addresses.
inline const OSCMessage NEXT_1{"/slide/next", "i", {1}};
inline const OSCMessage NEXT_0{"/slide/next", "i", {0}};
inline const OSCMessage PREV_1{"/slide/prev", "i", {1}};
inline const OSCMessage PREV_0{"/slide/prev", "i", {0}};
using Messages = std::vector<OSCMessage>;

}  // namespace quarnel::testing
