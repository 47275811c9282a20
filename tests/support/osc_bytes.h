#pragma once

#include <bit>
#include <cstdint>
#include <string_view>
#include <vector>

namespace quarnel::testing {

using Bytes = std::vector<std::uint8_t>;

// An OSC message written out by hand, as OSC 1.0 lays one out, for a test to hold a datagram
// against without any OSC library's say: the address, then the type tag ("," and a letter for
// each argument), each ended by a NUL and padded with NULs to a multiple of four bytes, then each
// argument's 32 bits, most significant byte first.
inline Bytes osc_bytes(std::string_view address, std::string_view type_tag,
                       const std::vector<std::uint32_t>& arguments = {}) {
  Bytes bytes;
  for (const std::string_view text : {address, type_tag}) {
    bytes.insert(bytes.end(), text.begin(), text.end());
    do bytes.push_back(0);
    while (bytes.size() % 4 != 0);
  }
  for (const std::uint32_t word : arguments)
    for (const int shift : {24, 16, 8, 0})
      bytes.push_back(static_cast<std::uint8_t>(word >> shift));
  return bytes;
}

// The messages a press sends: an int, a float, or the address alone.
inline Bytes osc_int(std::string_view address, std::int32_t value) {
  return osc_bytes(address, ",i", {static_cast<std::uint32_t>(value)});
}
inline Bytes osc_float(std::string_view address, float value) {
  return osc_bytes(address, ",f", {std::bit_cast<std::uint32_t>(value)});
}
inline Bytes osc_address_alone(std::string_view address) { return osc_bytes(address, ","); }

}  // namespace quarnel::testing
