#pragma once

#include <linux/input.h>

#include <array>
#include <climits>
#include <filesystem>
#include <functional>
#include <string_view>
#include <vector>

#include "core/keys/posix/unique_fd.h"

namespace quarnel {

// What opening one node under /dev/input gave. A "keyboard" here is any device that can send one
// of the five keys: a keyboard, or a presenter's clicker.
enum class DeviceAccess {
  keyboard,      // open and kept
  not_keyboard,  // a mouse, a power button, a headset, a lid switch...
  denied,        // exists, but this user may not read it
  unavailable,   // gone meanwhile, or not a device at all
};

struct OpenedDevice {
  DeviceAccess access = DeviceAccess::unavailable;
  UniqueFd fd;  // non-blocking; set only for a keyboard
};

using DeviceOpener = std::function<OpenedDevice(const std::filesystem::path& node)>;

// The key codes a device says it can send, as EVIOCGBIT(EV_KEY) fills them: bit n is code n.
using KeyCodeBits = std::array<unsigned long, KEY_MAX / (sizeof(unsigned long) * CHAR_BIT) + 1>;

// True when a device can send one of the five keys. A clicker's descriptor often lists only the
// page keys or the arrows (with a few more such as B, F5 and Esc), so no single key, not even
// the space bar, tells it from the power buttons, headsets and mice that report none of them.
bool reports_a_selectable_key(const KeyCodeBits& codes);

// Opens an evdev node for reading and keeps it when reports_a_selectable_key(). The device is
// never grabbed, so its keys still reach every application.
OpenedDevice open_keyboard(const std::filesystem::path& node);

// evdev names its nodes "event" and a number; the others (mice, js0, by-id/...) are
// duplicates or older interfaces.
bool is_event_node(std::string_view name);

struct Keyboard {
  std::filesystem::path node;
  UniqueFd fd;
};

struct KeyboardScan {
  std::vector<Keyboard> keyboards;  // sorted by path
  int denied = 0;                   // event nodes this user may not open
};

// Opens every keyboard in `folder`; a missing folder has none.
KeyboardScan scan_keyboards(const std::filesystem::path& folder, const DeviceOpener& open);

}  // namespace quarnel
