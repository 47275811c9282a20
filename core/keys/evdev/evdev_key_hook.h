#pragma once

#include <filesystem>

#include "core/keys/evdev/evdev_devices.h"
#include "core/keys/key_hook.h"
#include "core/keys/posix/stop_signal.h"

namespace quarnel {

// Reads key presses straight from the keyboards' evdev nodes, which is the one way to hear keys
// under a Wayland compositor whichever window has the focus. Needs read access to the nodes
// (membership of the `input` group). Keyboards plugged in or removed while it runs are followed.
class EvdevKeyHook : public KeyHook {
 public:
  explicit EvdevKeyHook(std::filesystem::path folder = "/dev/input",
                        DeviceOpener open = open_keyboard);

  void run(const Callback& on_press) override;
  void stop() override;

 private:
  std::filesystem::path folder_;
  DeviceOpener open_;
  StopSignal stop_;
};

}  // namespace quarnel
