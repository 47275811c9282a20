/*
 * Finds the input devices worth listening to and opens them. The scan filters the folder's names,
 * sorts the paths and hands each to the opener; open_keyboard() is one such opener, and it asks
 * the kernel for the device's key bitmap before keeping the descriptor. Ownership moves with the
 * UniqueFd into the scan's result, so a device turned down after opening is closed on return.
 */
#include "core/keys/evdev/evdev_devices.h"

#include <fcntl.h>
#include <linux/input.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

#include "core/keys/evdev/evdev_events.h"

namespace quarnel {

bool reports_a_selectable_key(const KeyCodeBits& codes) {
  constexpr std::size_t BITS_PER_WORD = sizeof(unsigned long) * CHAR_BIT;
  // With 64-bit words, KEY_RIGHT (106) is bit 42 of word 1.
  for (std::size_t code = 0; code < codes.size() * BITS_PER_WORD; ++code)
    if ((codes[code / BITS_PER_WORD] >> (code % BITS_PER_WORD) & 1UL) &&
        key_for_evdev_code(static_cast<std::uint16_t>(code)) != Key::other)
      return true;
  return false;
}

OpenedDevice open_keyboard(const std::filesystem::path& node) {
  UniqueFd fd(open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) {
    // Only a refusal of permission is tallied by scan_keyboards(); a node that vanished meanwhile
    // (ENOENT) is passed over.
    const bool denied = errno == EACCES || errno == EPERM;
    return {denied ? DeviceAccess::denied : DeviceAccess::unavailable, {}};
  }
  KeyCodeBits codes{};
  if (ioctl(fd.get(), EVIOCGBIT(EV_KEY, sizeof codes), codes.data()) < 0 ||
      !reports_a_selectable_key(codes))
    return {DeviceAccess::not_keyboard, {}};
  // Event times on the monotonic clock, to tell a press that reaches us late; a device that
  // refuses keeps the wall clock, and its times count as the moment they are read.
  int clock = CLOCK_MONOTONIC;
  ioctl(fd.get(), EVIOCSCLOCKID, &clock);
  return {DeviceAccess::keyboard, std::move(fd)};
}

bool is_event_node(std::string_view name) {
  constexpr std::string_view prefix = "event";
  // The bare prefix must fail here, since all_of() over an empty rest is true: "event12" passes,
  // "event" does not.
  if (!name.starts_with(prefix) || name.size() == prefix.size()) return false;
  name.remove_prefix(prefix.size());
  return std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

KeyboardScan scan_keyboards(const std::filesystem::path& folder, const DeviceOpener& open) {
  std::vector<std::filesystem::path> nodes;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error))
    if (is_event_node(entry.path().filename().native())) nodes.push_back(entry.path());
  // The order is textual, so event10 comes before event2.
  std::sort(nodes.begin(), nodes.end());

  KeyboardScan scan;
  for (const auto& node : nodes) {
    OpenedDevice device = open(node);
    if (device.access == DeviceAccess::keyboard)
      scan.keyboards.push_back({node, std::move(device.fd)});
    else if (device.access == DeviceAccess::denied)
      ++scan.denied;
  }
  return scan;
}

}  // namespace quarnel
