#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "core/keys/evdev/compositor_keyboard.h"
#include "core/keys/evdev/evdev_devices.h"
#include "core/keys/key_hook.h"
#include "core/keys/posix/stop_signal.h"

namespace quarnel {

// Where the compositor's repeat rate comes from; none when there is no compositor to ask.
using ConnectCompositorFn = std::function<std::unique_ptr<CompositorKeyboard>()>;

// Reads key presses straight from the keyboards' evdev nodes, which is the one way to hear keys
// under a Wayland compositor whichever window has the focus. Needs read access to the nodes
// (membership of the `input` group). Keyboards plugged in or removed while it runs are followed.
// Reports the presses the focused Wayland program gets: each key going down, and the repeats
// of a held key by the compositor's rate, never the kernel's.
class EvdevKeyHook : public KeyHook {
 public:
  explicit EvdevKeyHook(std::filesystem::path folder = "/dev/input",
                        DeviceOpener open = open_keyboard,
                        ConnectCompositorFn connect_compositor = CompositorKeyboard::connect);

  void run(const Callback& on_press) override;
  void stop() override;

 private:
  std::filesystem::path folder_;
  DeviceOpener open_;
  ConnectCompositorFn connect_compositor_;
  StopSignal stop_;
};

}  // namespace quarnel
