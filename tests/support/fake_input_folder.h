#pragma once

// Stand-ins for /dev/input: a folder of FIFOs that say which keys they can send, written to as
// keyboards write their records, and the evdev hook running over it.
#include <fcntl.h>
#include <linux/input.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/keys/evdev/evdev_devices.h"
#include "core/keys/evdev/evdev_key_hook.h"
#include "tests/support/running_hook.h"
#include "tests/support/temp_dir.h"

namespace quarnel::testing {

inline input_event record(std::uint16_t type, std::uint16_t code, std::int32_t value) {
  input_event event{};
  event.type = type;
  event.code = code;
  event.value = value;
  return event;
}

inline KeyCodeBits codes_of(std::initializer_list<int> codes) {
  KeyCodeBits bits{};
  constexpr std::size_t BITS_PER_WORD = sizeof(unsigned long) * CHAR_BIT;
  for (int code : codes) bits[code / BITS_PER_WORD] |= 1UL << (code % BITS_PER_WORD);
  return bits;
}

// What a full keyboard says it can send.
inline const KeyCodeBits KEYBOARD =
    codes_of({KEY_ESC, KEY_A, KEY_B, KEY_SPACE, KEY_F5, KEY_LEFT, KEY_RIGHT, KEY_PAGEUP,
              KEY_PAGEDOWN, KEY_KP6, KEY_LEFTSHIFT});

// A folder that plays /dev/input: FIFOs are input devices that say which keys they can send,
// regular files are nodes that are not input devices at all, and the names in `denied` may not
// be opened. Devices are kept by the rule of the real opener.
class FakeInputFolder {
 public:
  void add_device(const std::string& name, const KeyCodeBits& codes) {
    {
      std::lock_guard lock(mutex_);  // the hook may look at the node as soon as it exists
      codes_[name] = codes;
    }
    ASSERT_EQ(mkfifo((dir_.path() / name).c_str(), 0600), 0) << name;
  }
  void add_keyboard(const std::string& name) { add_device(name, KEYBOARD); }
  void add_other_device(const std::string& name) { write_text(dir_.path() / name, ""); }
  void deny(const std::string& name) {
    add_other_device(name);
    denied_.push_back(name);
  }

  const std::filesystem::path& path() const { return dir_.path(); }

  DeviceOpener opener() {
    return [this](const std::filesystem::path& node) {
      const std::string name = node.filename();
      KeyCodeBits codes{};
      {
        std::lock_guard lock(mutex_);
        asked_.push_back(name);
        if (codes_.contains(name)) codes = codes_[name];
      }
      if (std::find(denied_.begin(), denied_.end(), name) != denied_.end())
        return OpenedDevice{DeviceAccess::denied, {}};
      if (!std::filesystem::is_fifo(node) || !reports_a_selectable_key(codes))
        return OpenedDevice{DeviceAccess::not_keyboard, {}};
      UniqueFd fd(open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
      return fd ? OpenedDevice{DeviceAccess::keyboard, std::move(fd)} : OpenedDevice{};
    };
  }

  std::vector<std::string> asked() {
    std::lock_guard lock(mutex_);
    return asked_;
  }

 private:
  TempWorkDir dir_;
  std::vector<std::string> denied_;
  std::mutex mutex_;
  std::map<std::string, KeyCodeBits> codes_;
  std::vector<std::string> asked_;
};

// The writing end of a FIFO keyboard: it can connect only once the hook holds the reading end.
class KeyboardWriter {
 public:
  explicit KeyboardWriter(std::filesystem::path node) : node_(std::move(node)) {}

  // True once the hook has opened the node; gives up after a few seconds.
  bool connect() {
    for (int attempt = 0; attempt < 300 && !fd_; ++attempt) {
      fd_ = UniqueFd(open(node_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
      if (!fd_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return static_cast<bool>(fd_);
  }

  void press(std::uint16_t code, std::int32_t value) {
    const input_event records[] = {record(EV_KEY, code, value), record(EV_SYN, 0, 0)};
    ASSERT_EQ(write(fd_.get(), records, sizeof records), static_cast<ssize_t>(sizeof records));
  }

  void unplug() { fd_ = UniqueFd(); }

 private:
  std::filesystem::path node_;
  UniqueFd fd_;
};

// The hook over a fake folder, running and recording.
class RunningEvdevHook {
 public:
  // Without `connect_compositor`, there is no compositor and held keys are not repeated.
  explicit RunningEvdevHook(
      FakeInputFolder& folder, ConnectCompositorFn connect_compositor = [] { return nullptr; })
      : hook_(folder.path(), folder.opener(), std::move(connect_compositor)) {}

  std::vector<Key> wait_for(std::size_t count) { return running_.wait_for(count); }
  std::vector<Press> wait_for_presses(std::size_t count) {
    return running_.wait_for_presses(count);
  }

 private:
  EvdevKeyHook hook_;
  RunningHook running_{hook_};
};

}  // namespace quarnel::testing
