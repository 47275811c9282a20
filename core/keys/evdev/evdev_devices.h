#pragma once

#include <filesystem>
#include <functional>
#include <string_view>
#include <vector>

#include "core/keys/posix/unique_fd.h"

namespace quarnel {

// What opening one node under /dev/input gave.
enum class DeviceAccess {
  keyboard,      // open and kept
  not_keyboard,  // a mouse, a power button, a lid switch...
  denied,        // exists, but this user may not read it
  unavailable,   // gone meanwhile, or not a device at all
};

struct OpenedDevice {
  DeviceAccess access = DeviceAccess::unavailable;
  UniqueFd fd;  // non-blocking; set only for a keyboard
};

using DeviceOpener = std::function<OpenedDevice(const std::filesystem::path& node)>;

// Opens an evdev node for reading and keeps it when it reports KEY_SPACE: every keyboard has a
// space bar, while the many other devices that report a few keys (power buttons, remotes,
// headsets) do not. The device is never grabbed, so its keys still reach every application.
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
