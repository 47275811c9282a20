// The evdev backend without real devices: records go through pipes, and a folder of FIFOs
// stands in for /dev/input.
#include <fcntl.h>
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
#include <vector>

#include "core/key_listener.h"
#include "core/keys/evdev/evdev_devices.h"
#include "core/keys/evdev/evdev_events.h"
#include "core/keys/evdev/evdev_key_hook.h"
#include "tests/support/running_hook.h"
#include "tests/support/temp_dir.h"

namespace quarnel {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string names(const std::vector<Key>& keys) {
  std::string text;
  for (Key key : keys) {
    const auto* entry = std::find_if(key_map.begin(), key_map.end(),
                                     [&](const auto& named) { return named.second == key; });
    text += entry == key_map.end() ? "other" : std::string(entry->first);
    text += ' ';
  }
  return text;
}

input_event record(std::uint16_t type, std::uint16_t code, std::int32_t value) {
  input_event event{};
  event.type = type;
  event.code = code;
  event.value = value;
  return event;
}

struct Pipe {
  Pipe() {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) == 0) {
      read_end = UniqueFd(ends[0]);
      write_end = UniqueFd(ends[1]);
    }
  }
  UniqueFd read_end, write_end;
};

// Writes `records` into a pipe `chunk` bytes at a time, reading after each chunk, so that a
// small chunk splits records across reads; then closes the writer and reads to the end.
std::vector<Press> decode_presses(const std::vector<input_event>& records, std::size_t chunk) {
  Pipe pipe;
  EXPECT_TRUE(pipe.read_end);
  std::vector<Press> presses;
  const auto collect = [&](const Press& press) { presses.push_back(press); };
  InputEventReader reader;
  const auto* bytes = reinterpret_cast<const char*>(records.data());
  const std::size_t size = records.size() * sizeof(input_event);
  for (std::size_t at = 0; at < size; at += chunk) {
    const std::size_t length = std::min(chunk, size - at);
    EXPECT_EQ(write(pipe.write_end.get(), bytes + at, length), static_cast<ssize_t>(length));
    EXPECT_EQ(reader.read_from(pipe.read_end.get(), collect), InputEventReader::Status::open);
  }
  pipe.write_end = UniqueFd();
  while (reader.read_from(pipe.read_end.get(), collect) == InputEventReader::Status::open) {
  }
  return presses;
}

std::vector<Key> decode(const std::vector<input_event>& records, std::size_t chunk) {
  std::vector<Key> keys;
  for (const Press& press : decode_presses(records, chunk)) keys.push_back(press.key);
  return keys;
}

TEST(EvdevEvents, KeyDownsAndRepeatsArePressesOfTheFiveKeysOrOther) {
  struct {
    const char* what;
    std::vector<input_event> records;
    std::vector<Key> presses;
  } cases[] = {
      {"the five keys",
       {record(EV_KEY, KEY_RIGHT, 1), record(EV_KEY, KEY_LEFT, 1), record(EV_KEY, KEY_PAGEDOWN, 1),
        record(EV_KEY, KEY_PAGEUP, 1), record(EV_KEY, KEY_SPACE, 1)},
       {Key::right, Key::left, Key::page_down, Key::page_up, Key::space}},
      {"the keypad is not the arrows or the page keys",
       {record(EV_KEY, KEY_KP6, 1), record(EV_KEY, KEY_KP4, 1), record(EV_KEY, KEY_KP3, 1),
        record(EV_KEY, KEY_KP9, 1)},
       {Key::other, Key::other, Key::other, Key::other}},
      {"any other key is other", {record(EV_KEY, KEY_A, 1)}, {Key::other}},
      {"a held key: down, repeats, up",
       {record(EV_MSC, MSC_SCAN, 0x7004f), record(EV_KEY, KEY_RIGHT, 1), record(EV_SYN, 0, 0),
        record(EV_KEY, KEY_RIGHT, 2), record(EV_SYN, 0, 0), record(EV_KEY, KEY_RIGHT, 2),
        record(EV_SYN, 0, 0), record(EV_KEY, KEY_RIGHT, 0), record(EV_SYN, 0, 0)},
       {Key::right, Key::right, Key::right}},
      {"a release alone is nothing", {record(EV_KEY, KEY_SPACE, 0)}, {}},
      // ABS_MT_TRACKING_ID has the number of KEY_SPACE: only EV_KEY records are keys.
      {"records of other types", {record(EV_ABS, KEY_SPACE, 1), record(EV_REL, REL_X, 1)}, {}},
  };
  // Whole records, one byte at a time, and sizes that cut records anywhere.
  for (const std::size_t chunk : {sizeof(input_event) * 16, sizeof(input_event), std::size_t{1},
                                  std::size_t{7}, sizeof(input_event) + 5}) {
    for (const auto& c : cases)
      EXPECT_EQ(names(decode(c.records, chunk)), names(c.presses))
          << c.what << ", written " << chunk << " bytes at a time";
  }
}

input_event at(input_event event, std::chrono::steady_clock::time_point time) {
  const auto since = time.time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
  event.input_event_sec = seconds.count();
  event.input_event_usec =
      std::chrono::duration_cast<std::chrono::microseconds>(since - seconds).count();
  return event;
}

TEST(EvdevEvents, ShiftCtrlAltOrSuperHeldMakeAModifiedPressAndTheTimeIsTheEvents) {
  using namespace std::chrono_literals;
  const auto earlier = std::chrono::steady_clock::now() - 2s;
  const std::vector<Press> presses = decode_presses(
      {record(EV_KEY, KEY_LEFTSHIFT, 1), at(record(EV_KEY, KEY_RIGHT, 1), earlier),
       record(EV_KEY, KEY_LEFTSHIFT, 0), record(EV_KEY, KEY_RIGHTCTRL, 1),
       record(EV_KEY, KEY_RIGHT, 1), record(EV_KEY, KEY_RIGHT, 2), record(EV_KEY, KEY_RIGHTCTRL, 0),
       record(EV_KEY, KEY_LEFTALT, 1), record(EV_KEY, KEY_LEFT, 1), record(EV_KEY, KEY_LEFTALT, 0),
       record(EV_KEY, KEY_LEFTMETA, 1), record(EV_KEY, KEY_SPACE, 1),
       record(EV_KEY, KEY_LEFTMETA, 0), record(EV_KEY, KEY_SPACE, 1)},
      sizeof(input_event));
  std::vector<std::pair<Key, bool>> selectable;
  for (const Press& press : presses)
    if (press.key != Key::other) selectable.emplace_back(press.key, press.modifier_held);
  EXPECT_EQ(selectable, (std::vector<std::pair<Key, bool>>{{Key::right, true},
                                                           {Key::right, true},
                                                           {Key::right, true},
                                                           {Key::left, true},
                                                           {Key::space, true},
                                                           {Key::space, false}}));
  // A time the device gave on the monotonic clock is kept; none (zero) counts as now.
  ASSERT_GE(presses.size(), 2u);
  EXPECT_LT(std::chrono::abs(presses[1].time - earlier), 1ms);
  EXPECT_GT(presses.back().time, earlier + 1s);
}

TEST(EvdevEvents, AnEmptyDeviceIsStillOpenAndAnEndedOneIsClosed) {
  Pipe pipe;
  ASSERT_EQ(fcntl(pipe.read_end.get(), F_SETFL, O_NONBLOCK), 0);
  InputEventReader reader;
  const auto ignore = [](const Press&) {};
  EXPECT_EQ(reader.read_from(pipe.read_end.get(), ignore), InputEventReader::Status::open);
  pipe.write_end = UniqueFd();
  EXPECT_EQ(reader.read_from(pipe.read_end.get(), ignore), InputEventReader::Status::closed);
}

KeyCodeBits codes_of(std::initializer_list<int> codes) {
  KeyCodeBits bits{};
  constexpr std::size_t BITS_PER_WORD = sizeof(unsigned long) * CHAR_BIT;
  for (int code : codes) bits[code / BITS_PER_WORD] |= 1UL << (code % BITS_PER_WORD);
  return bits;
}

// What devices say they can send: a full keyboard, and a presenter's clicker that lists only
// the page keys and a few others.
const KeyCodeBits KEYBOARD =
    codes_of({KEY_ESC, KEY_A, KEY_B, KEY_SPACE, KEY_F5, KEY_LEFT, KEY_RIGHT, KEY_PAGEUP,
              KEY_PAGEDOWN, KEY_KP6, KEY_LEFTSHIFT});
const KeyCodeBits CLICKER = codes_of({KEY_ESC, KEY_B, KEY_F5, KEY_PAGEUP, KEY_PAGEDOWN});
const KeyCodeBits HEADSET = codes_of({KEY_VOLUMEUP, KEY_VOLUMEDOWN, KEY_PLAYPAUSE, KEY_MICMUTE});

TEST(EvdevDevices, DevicesThatCanSendOneOfTheFiveKeysAreRead) {
  struct {
    const char* what;
    KeyCodeBits codes;
    bool read;
  } cases[] = {
      {"a full keyboard", KEYBOARD, true},
      {"a clicker with the page keys, B, F5 and Esc", CLICKER, true},
      {"a clicker with the arrows only", codes_of({KEY_LEFT, KEY_RIGHT}), true},
      {"a device with the space bar only", codes_of({KEY_SPACE}), true},
      {"a headset", HEADSET, false},
      {"a power button", codes_of({KEY_POWER}), false},
      {"a sleep and wake button", codes_of({KEY_SLEEP, KEY_WAKEUP}), false},
      {"a mouse", codes_of({BTN_LEFT, BTN_RIGHT, BTN_MIDDLE}), false},
      {"a separate numeric keypad", codes_of({KEY_NUMLOCK, KEY_KP4, KEY_KP6, KEY_KP3, KEY_KP9}),
       false},
      {"a media remote", codes_of({KEY_NEXTSONG, KEY_PREVIOUSSONG, KEY_ENTER}), false},
      {"nothing at all", {}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(reports_a_selectable_key(c.codes), c.read) << c.what;
}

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
  void add_other_device(const std::string& name) { testing::write_text(dir_.path() / name, ""); }
  void deny(const std::string& name) {
    add_other_device(name);
    denied_.push_back(name);
  }

  const fs::path& path() const { return dir_.path(); }

  DeviceOpener opener() {
    return [this](const fs::path& node) {
      const std::string name = node.filename();
      KeyCodeBits codes{};
      {
        std::lock_guard lock(mutex_);
        asked_.push_back(name);
        if (codes_.contains(name)) codes = codes_[name];
      }
      if (std::find(denied_.begin(), denied_.end(), name) != denied_.end())
        return OpenedDevice{DeviceAccess::denied, {}};
      if (!fs::is_fifo(node) || !reports_a_selectable_key(codes))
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
  testing::TempWorkDir dir_;
  std::vector<std::string> denied_;
  std::mutex mutex_;
  std::map<std::string, KeyCodeBits> codes_;
  std::vector<std::string> asked_;
};

TEST(EvdevDevices, ScanOpensEventNodesOnlyAndCountsTheDeniedOnes) {
  FakeInputFolder folder;
  folder.add_keyboard("event0");
  folder.add_other_device("event1");
  folder.deny("event2");
  folder.add_keyboard("event10");
  folder.add_keyboard("mouse0");
  folder.add_keyboard("event");
  folder.add_other_device("js0");
  fs::create_directory(folder.path() / "by-id");
  fs::create_symlink("../event0", folder.path() / "by-id" / "usb-keyboard-event-kbd");

  const KeyboardScan scan = scan_keyboards(folder.path(), folder.opener());

  std::vector<std::string> found;
  for (const Keyboard& keyboard : scan.keyboards) {
    found.push_back(keyboard.node.filename());
    EXPECT_TRUE(keyboard.fd) << keyboard.node;
  }
  EXPECT_EQ(found, (std::vector<std::string>{"event0", "event10"}));
  EXPECT_EQ(scan.denied, 1);
  EXPECT_EQ(folder.asked(), (std::vector<std::string>{"event0", "event1", "event10", "event2"}));

  EXPECT_TRUE(scan_keyboards(folder.path() / "missing", folder.opener()).keyboards.empty());
}

TEST(EvdevDevices, EventNodeNames) {
  for (const char* name : {"event0", "event7", "event123"})
    EXPECT_TRUE(is_event_node(name)) << name;
  for (const char* name : {"event", "eventX", "event1a", "xevent1", "mouse0", "js0", "by-id", ""})
    EXPECT_FALSE(is_event_node(name)) << name;
}

// What the real opener makes of nodes that are not evdev devices; root opens anything, so
// "denied" cannot be shown here.
TEST(EvdevDevices, RealOpenerKeepsNothingButKeyboards) {
  testing::TempWorkDir dir;
  testing::write_text(dir.path() / "plain", "not a device");
  ASSERT_EQ(mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
  struct {
    fs::path node;
    DeviceAccess access;
  } cases[] = {
      {dir.path() / "plain", DeviceAccess::not_keyboard},
      {dir.path() / "fifo", DeviceAccess::not_keyboard},
      {"/dev/null", DeviceAccess::not_keyboard},
      {dir.path() / "missing", DeviceAccess::unavailable},
      {dir.path() / "plain" / "event0", DeviceAccess::unavailable},
  };
  for (const auto& c : cases) {
    const OpenedDevice device = open_keyboard(c.node);
    EXPECT_EQ(static_cast<int>(device.access), static_cast<int>(c.access)) << c.node;
    EXPECT_FALSE(device.fd) << c.node;
  }
}

// The writing end of a FIFO keyboard: it can connect only once the hook holds the reading end.
class KeyboardWriter {
 public:
  explicit KeyboardWriter(fs::path node) : node_(std::move(node)) {}

  // True once the hook has opened the node; gives up after a few seconds.
  bool connect() {
    for (int attempt = 0; attempt < 300 && !fd_; ++attempt) {
      fd_ = UniqueFd(open(node_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
      if (!fd_) std::this_thread::sleep_for(10ms);
    }
    return static_cast<bool>(fd_);
  }

  void press(std::uint16_t code, std::int32_t value) {
    const input_event records[] = {record(EV_KEY, code, value), record(EV_SYN, 0, 0)};
    ASSERT_EQ(write(fd_.get(), records, sizeof records), static_cast<ssize_t>(sizeof records));
  }

  void unplug() { fd_ = UniqueFd(); }

 private:
  fs::path node_;
  UniqueFd fd_;
};

// True once nobody reads `node` any more; gives up after a few seconds.
bool abandoned(const fs::path& node) {
  for (int attempt = 0; attempt < 300; ++attempt) {
    UniqueFd probe(open(node.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    if (!probe && errno == ENXIO) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// The hook over a fake folder, running and recording.
class RunningEvdevHook {
 public:
  explicit RunningEvdevHook(FakeInputFolder& folder) : hook_(folder.path(), folder.opener()) {}

  std::vector<Key> wait_for(std::size_t count) { return running_.wait_for(count); }

 private:
  EvdevKeyHook hook_;
  testing::RunningHook running_{hook_};
};

TEST(EvdevKeyHook, ReadsEveryKeyboardAndFollowsThemComingAndGoing) {
  FakeInputFolder folder;
  folder.add_keyboard("event0");
  folder.add_other_device("event1");
  RunningEvdevHook hook(folder);

  KeyboardWriter first(folder.path() / "event0");
  ASSERT_TRUE(first.connect()) << "the keyboard present at the start was not opened";
  first.press(KEY_RIGHT, 1);
  first.press(KEY_RIGHT, 0);
  EXPECT_EQ(names(hook.wait_for(1)), names({Key::right}));

  folder.add_keyboard("event7");
  KeyboardWriter plugged(folder.path() / "event7");
  ASSERT_TRUE(plugged.connect()) << "a keyboard plugged in later was not opened";
  plugged.press(KEY_SPACE, 1);
  plugged.press(KEY_SPACE, 2);
  EXPECT_EQ(names(hook.wait_for(2)), names({Key::space, Key::space}));

  first.unplug();
  EXPECT_TRUE(abandoned(folder.path() / "event0")) << "a removed keyboard was kept open";
  plugged.press(KEY_PAGEUP, 1);
  EXPECT_EQ(names(hook.wait_for(1)), names({Key::page_up}));

  const std::vector<std::string> asked = folder.asked();
  EXPECT_EQ(std::count(asked.begin(), asked.end(), "event1"), 1) << "only event nodes, once";
}

TEST(EvdevKeyHook, HearsAClickerAndLeavesAHeadsetAlone) {
  FakeInputFolder folder;
  folder.add_device("event3", CLICKER);
  folder.add_device("event4", HEADSET);
  RunningEvdevHook hook(folder);

  KeyboardWriter clicker(folder.path() / "event3");
  ASSERT_TRUE(clicker.connect()) << "the clicker was not opened";
  clicker.press(KEY_PAGEDOWN, 1);
  clicker.press(KEY_PAGEDOWN, 0);
  clicker.press(KEY_B, 1);
  clicker.press(KEY_PAGEUP, 1);
  EXPECT_EQ(names(hook.wait_for(3)), names({Key::page_down, Key::other, Key::page_up}));
  EXPECT_TRUE(abandoned(folder.path() / "event4")) << "the headset was opened";
}

TEST(EvdevKeyHook, StopsBeforeItRunsAndFailsOnAMissingFolder) {
  testing::TempWorkDir dir;
  EvdevKeyHook stopped(dir.path(), open_keyboard);
  stopped.stop();
  stopped.run([](const Press&) { ADD_FAILURE() << "no key expected"; });

  EvdevKeyHook nowhere(dir.path() / "missing", open_keyboard);
  try {
    nowhere.run([](const Press&) {});
    ADD_FAILURE() << "run() over a missing folder returned";
  } catch (const HookError& e) {
    EXPECT_NE(std::string(e.what()).find("missing"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace quarnel
