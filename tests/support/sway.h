#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>

namespace quarnel::testing {

// The windows of the running sway session (SWAYSOCK), driven through swaymsg as a user's clicks
// would, and keys typed through wtype as a keyboard would. Each throws std::runtime_error when
// the tool fails.

// The container id of the first window of process `pid`, once it appears; 0 when none does
// within `timeout`.
long wait_for_sway_window(pid_t pid, std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Gives the window the keyboard focus, and waits until sway reports it focused.
void focus_sway_window(long con_id);

// What the window's close button does.
void close_sway_window(long con_id);

// Presses and releases the key with the XKB name `key` (e.g. "Right"). wtype uploads a keymap of
// its own at each run; the pause before the key gives XWayland time to take it, or it drops the
// press, and the one after lets the release arrive before the next map.
void type_key(const std::string& key);

}  // namespace quarnel::testing
