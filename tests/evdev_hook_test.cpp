// The evdev backend without real devices: records go through pipes, and a folder of FIFOs
// stands in for /dev/input.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/keys/evdev/evdev_devices.h"
#include "core/keys/evdev/evdev_events.h"
#include "core/keys/evdev/evdev_key_hook.h"
#include "core/keys/evdev/key_repeat.h"
#include "core/press/key_listener.h"
#include "tests/support/fake_input_folder.h"
#include "tests/support/listening.h"
#include "tests/support/temp_dir.h"

namespace quarnel {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing::codes_of;
using testing::FakeInputFolder;
using testing::KEYBOARD;
using testing::KeyboardWriter;
using testing::record;
using testing::RunningEvdevHook;

std::string names(const std::vector<Key>& keys) {
  std::string text;
  for (Key key : keys) {
    const auto* entry = std::find_if(KEY_OPTIONS.begin(), KEY_OPTIONS.end(),
                                     [&](const KeyOption& option) { return option.key == key; });
    text += entry == KEY_OPTIONS.end() ? "other" : std::string(entry->name);
    text += ' ';
  }
  return text;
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
std::vector<KeyChange> decode_changes(const std::vector<input_event>& records, std::size_t chunk,
                                      InputEventReader& reader) {
  Pipe pipe;
  EXPECT_TRUE(pipe.read_end);
  std::vector<KeyChange> changes;
  const auto collect = [&](const KeyChange& change) { changes.push_back(change); };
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
  return changes;
}

// The keys that went down, as a device would deliver `records`.
std::vector<Key> decode(const std::vector<input_event>& records, std::size_t chunk) {
  InputEventReader reader([](int) { return KeyCodeBits{}; });
  std::vector<Key> keys;
  for (const KeyChange& change : decode_changes(records, chunk, reader))
    if (change.down) keys.push_back(key_for_evdev_code(change.code));
  return keys;
}

TEST(EvdevEvents, KeyDownsArePressesOfTheFiveKeysOrOtherAndTheKernelsRepeatsNone) {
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
      // Compositors repeat by their own rate: the kernel's (250 ms, then 33 a second) is none.
      {"a held key: down, the kernel's repeats, up",
       {record(EV_MSC, MSC_SCAN, 0x7004f), record(EV_KEY, KEY_RIGHT, 1), record(EV_SYN, 0, 0),
        record(EV_KEY, KEY_RIGHT, 2), record(EV_SYN, 0, 0), record(EV_KEY, KEY_RIGHT, 2),
        record(EV_SYN, 0, 0), record(EV_KEY, KEY_RIGHT, 0), record(EV_SYN, 0, 0)},
       {Key::right}},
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

TEST(EvdevEvents, AChangeTakesTheEventsTimeOrNowWhenItHasNone) {
  const auto earlier = std::chrono::steady_clock::now() - 2s;
  InputEventReader reader([](int) { return KeyCodeBits{}; });
  const std::vector<KeyChange> changes =
      decode_changes({at(record(EV_KEY, KEY_RIGHT, 1), earlier), record(EV_KEY, KEY_LEFT, 1)},
                     sizeof(input_event), reader);
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_LT(std::chrono::abs(changes[0].time - earlier), 1ms);
  EXPECT_GT(changes[1].time, earlier + 1s);
}

// Held down, these make a press a modified one: Shift, Ctrl, Alt, AltGr, Super. Caps Lock and
// Num Lock are locks.
TEST(EvdevEvents, TheModifiersAreShiftCtrlAltAltGrAndSuperNotTheLocks) {
  struct {
    const char* what;
    std::uint16_t code;
    bool modifier;
  } cases[] = {
      {"left Shift", KEY_LEFTSHIFT, true}, {"right Shift", KEY_RIGHTSHIFT, true},
      {"left Ctrl", KEY_LEFTCTRL, true},   {"right Ctrl", KEY_RIGHTCTRL, true},
      {"Alt", KEY_LEFTALT, true},          {"AltGr", KEY_RIGHTALT, true},
      {"left Super", KEY_LEFTMETA, true},  {"right Super", KEY_RIGHTMETA, true},
      {"Caps Lock", KEY_CAPSLOCK, false},  {"Num Lock", KEY_NUMLOCK, false},
      {"a letter", KEY_A, false},          {"the menu key", KEY_COMPOSE, false},
  };
  for (const auto& c : cases) {
    InputEventReader reader([](int) { return KeyCodeBits{}; });
    decode_changes({record(EV_KEY, c.code, 1)}, sizeof(input_event), reader);
    EXPECT_EQ(reader.holds_modifier(), c.modifier) << c.what << " held";
    decode_changes({record(EV_KEY, c.code, 0)}, sizeof(input_event), reader);
    EXPECT_FALSE(reader.holds_modifier()) << c.what << " released";
  }
}

std::string changes_text(const std::vector<KeyChange>& changes) {
  std::string text;
  for (const KeyChange& change : changes)
    text += std::to_string(change.code) + (change.down ? " down, " : " up, ");
  return text;
}

// A reader that overflowed (SYN_DROPPED) lost records: it drops the rest of that report and
// asks the device which keys it holds, as the kernel's documentation says to.
TEST(EvdevEvents, AfterAnOverflowTheHeldKeysAreReadAfreshSoALostReleaseSilencesNothing) {
  const input_event DROPPED = record(EV_SYN, SYN_DROPPED, 0),
                    REPORT = record(EV_SYN, SYN_REPORT, 0);
  struct {
    const char* what;
    std::optional<KeyCodeBits> held_at_open;
    std::vector<input_event> records;
    std::optional<KeyCodeBits> held_after_overflow;  // what the device says then
    std::vector<KeyChange> changes;
    bool modifier_held_at_end;
  } cases[] = {
      {"Ctrl's release lost in the overflow",
       codes_of({}),
       {record(EV_KEY, KEY_LEFTCTRL, 1), REPORT, DROPPED, REPORT, record(EV_KEY, KEY_RIGHT, 1),
        REPORT},
       codes_of({}),
       {{KEY_LEFTCTRL, true, {}}, {KEY_LEFTCTRL, false, {}}, {KEY_RIGHT, true, {}}},
       false},
      {"the records after the overflow, up to the report, are dropped",
       codes_of({}),
       {DROPPED, record(EV_KEY, KEY_RIGHT, 1), record(EV_KEY, KEY_RIGHT, 0), REPORT,
        record(EV_KEY, KEY_LEFT, 1)},
       codes_of({}),
       {{KEY_LEFT, true, {}}},
       false},
      {"a key found held after the overflow is no press, but its release is a change",
       codes_of({}),
       {DROPPED, REPORT, record(EV_KEY, KEY_RIGHT, 1), record(EV_KEY, KEY_RIGHT, 0)},
       codes_of({KEY_RIGHT}),
       {{KEY_RIGHT, false, {}}},
       false},
      {"Shift pressed during the overflow is held",
       codes_of({}),
       {DROPPED, REPORT, record(EV_KEY, KEY_RIGHT, 1)},
       codes_of({KEY_RIGHTSHIFT}),
       {{KEY_RIGHT, true, {}}},
       true},
      {"Alt held since before the device was opened",
       codes_of({KEY_LEFTALT}),
       {record(EV_KEY, KEY_RIGHT, 1)},
       std::nullopt,
       {{KEY_RIGHT, true, {}}},
       true},
      {"a device that cannot say holds nothing",
       std::nullopt,
       {record(EV_KEY, KEY_LEFTMETA, 1), DROPPED, REPORT, record(EV_KEY, KEY_SPACE, 1)},
       std::nullopt,
       {{KEY_LEFTMETA, true, {}}, {KEY_LEFTMETA, false, {}}, {KEY_SPACE, true, {}}},
       false},
  };
  for (const auto& c : cases) {
    int asked = 0;
    InputEventReader reader(
        [&](int) { return asked++ == 0 ? c.held_at_open : c.held_after_overflow; });
    std::vector<KeyChange> changes;
    reader.resync(-1, [&](const KeyChange& change) { changes.push_back(change); });
    for (const KeyChange& change : decode_changes(c.records, sizeof(input_event), reader))
      changes.push_back(change);
    EXPECT_EQ(changes_text(changes), changes_text(c.changes)) << c.what;
    EXPECT_EQ(reader.holds_modifier(), c.modifier_held_at_end) << c.what;
  }
}

TEST(EvdevEvents, AnEmptyDeviceIsStillOpenAndAnEndedOneIsClosed) {
  Pipe pipe;
  ASSERT_EQ(fcntl(pipe.read_end.get(), F_SETFL, O_NONBLOCK), 0);
  InputEventReader reader;
  const auto ignore = [](const KeyChange&) {};
  EXPECT_EQ(reader.read_from(pipe.read_end.get(), ignore), InputEventReader::Status::open);
  pipe.write_end = UniqueFd();
  EXPECT_EQ(reader.read_from(pipe.read_end.get(), ignore), InputEventReader::Status::closed);
}

// One thing that happens to a held key: at `ms`, key `code` goes down or up.
struct KeyEvent {
  int ms;
  std::uint16_t code;
  bool down;
};

struct RepeatCase {
  const char* what;
  std::optional<RepeatRate> rate;
  std::vector<KeyEvent> events;
  int end_ms;
  std::pair<int, int> stall;             // the caller does not look from .first to .second ms
  std::vector<int> repeats;              // when each repeat falls due, in ms
  std::vector<std::uint16_t> keys = {};  // which key each repeat is of; empty: all KEY_RIGHT
  int rate_from_ms = 0;                  // when the compositor's rate reaches the hook
};

// The rule against a clock of the test's own: the caller looks whenever a repeat falls due,
// as the hook's poll does, except during a stall, after which it looks once.
std::vector<KeyRepeat::Repeat> run_repeats(const RepeatCase& c) {
  using TimePoint = KeyRepeat::time_point;
  const auto at_ms = [](int ms) { return TimePoint(std::chrono::milliseconds(ms)); };
  KeyRepeat repeat;
  std::vector<KeyEvent> events = c.events;
  // KEY_RESERVED stands for the rate's arrival.
  events.insert(std::upper_bound(events.begin(), events.end(), c.rate_from_ms,
                                 [](int ms, const KeyEvent& event) { return ms < event.ms; }),
                KeyEvent{c.rate_from_ms, KEY_RESERVED, true});
  std::vector<KeyRepeat::Repeat> repeats;
  std::size_t next_event = 0;
  TimePoint now = at_ms(0);
  for (;;) {
    const TimePoint event_time =
        next_event < events.size() ? at_ms(events[next_event].ms) : at_ms(c.end_ms);
    const std::optional<TimePoint> due = repeat.next_due();
    if (due && *due < event_time) {  // a release at the very moment comes first
      now = std::max(now, *due);
      if (now >= at_ms(c.stall.first) && now < at_ms(c.stall.second)) now = at_ms(c.stall.second);
      if (const auto taken = repeat.take_due(now)) repeats.push_back(*taken);
      continue;
    }
    if (next_event == events.size()) return repeats;
    const KeyEvent& event = events[next_event++];
    now = at_ms(event.ms);
    if (event.code == KEY_RESERVED)
      repeat.set_rate(c.rate);
    else if (event.down)
      repeat.pressed(event.code, at_ms(event.ms));
    else
      repeat.released(event.code);
  }
}

TEST(KeyRepeat, AHeldKeyRepeatsAsTheFocusedWaylandProgramRepeatsIt) {
  const RepeatRate SWAY{25, 600ms};
  const std::vector<KeyEvent> HELD_1S = {{0, KEY_RIGHT, true}, {1000, KEY_RIGHT, false}};
  const std::vector<int> SWAY_1S = {600, 640, 680, 720, 760, 800, 840, 880, 920, 960};
  const RepeatCase cases[] = {
      {"no rate announced: nothing repeats", std::nullopt, HELD_1S, 2000, {}, {}},
      {"a rate of zero repeats nothing", RepeatRate{0, 600ms}, HELD_1S, 2000, {}, {}},
      {"sway's 600 ms, then 25 a second", SWAY, HELD_1S, 2000, {}, SWAY_1S},
      {"GNOME's 500 ms, then 30 a second",
       RepeatRate{30, 500ms},
       {{0, KEY_PAGEDOWN, true}, {620, KEY_PAGEDOWN, false}},
       1000,
       {},
       {500, 533, 566, 599},
       {KEY_PAGEDOWN, KEY_PAGEDOWN, KEY_PAGEDOWN, KEY_PAGEDOWN}},
      {"released before the delay",
       SWAY,
       {{0, KEY_RIGHT, true}, {599, KEY_RIGHT, false}},
       2000,
       {},
       {}},
      {"a modifier pressed and released meanwhile changes nothing",
       SWAY,
       {{0, KEY_RIGHT, true},
        {650, KEY_LEFTSHIFT, true},
        {700, KEY_LEFTSHIFT, false},
        {1000, KEY_RIGHT, false}},
       2000,
       {},
       SWAY_1S},
      {"another key's release changes nothing",
       SWAY,
       {{0, KEY_A, true}, {10, KEY_RIGHT, true}, {700, KEY_A, false}, {1010, KEY_RIGHT, false}},
       2000,
       {},
       {610, 650, 690, 730, 770, 810, 850, 890, 930, 970}},
      {"another key pressed takes the repeat over",
       SWAY,
       {{0, KEY_RIGHT, true}, {650, KEY_A, true}, {1300, KEY_A, false}, {1400, KEY_RIGHT, false}},
       2000,
       {},
       {600, 640, 1250, 1290},
       {KEY_RIGHT, KEY_RIGHT, KEY_A, KEY_A}},
      {"the rate comes while the key is held: it counts from the press",
       SWAY,
       {{0, KEY_RIGHT, true}, {1000, KEY_RIGHT, false}},
       2000,
       {},
       SWAY_1S,
       {},
       300},
      {"the rate comes after the first repeat was due: that one, then on from then",
       SWAY,
       {{0, KEY_RIGHT, true}, {1000, KEY_RIGHT, false}},
       2000,
       {},
       {600, 740, 780, 820, 860, 900, 940, 980},
       {},
       700},
      {"after a stall one repeat, then on from then: no burst",
       SWAY,
       {{0, KEY_RIGHT, true}, {1200, KEY_RIGHT, false}},
       2000,
       {700, 900},
       {600, 640, 680, 720, 940, 980, 1020, 1060, 1100, 1140, 1180}},
  };
  for (const RepeatCase& c : cases) {
    std::vector<int> due_ms;
    std::vector<std::uint16_t> keys;
    for (const KeyRepeat::Repeat& repeat : run_repeats(c)) {
      due_ms.push_back(static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(repeat.due.time_since_epoch())
              .count()));
      keys.push_back(repeat.code);
    }
    EXPECT_EQ(::testing::PrintToString(due_ms), ::testing::PrintToString(c.repeats)) << c.what;
    const std::vector<std::uint16_t> expected_keys =
        c.keys.empty() ? std::vector<std::uint16_t>(c.repeats.size(), KEY_RIGHT) : c.keys;
    EXPECT_EQ(keys, expected_keys) << c.what;
  }
}

// What devices say they can send: a full keyboard, and a presenter's clicker that lists only
// the page keys and a few others.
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

// Whether this process, whose thread runs the hook, holds `node` open.
bool held_open(const fs::path& node) {
  struct stat wanted;
  if (stat(node.c_str(), &wanted) != 0) return false;
  std::error_code error;
  for (const auto& fd : fs::directory_iterator("/proc/self/fd", error)) {
    struct stat held;
    if (stat(fd.path().c_str(), &held) == 0 && held.st_dev == wanted.st_dev &&
        held.st_ino == wanted.st_ino)
      return true;
  }
  return false;
}

// True once the hook no longer holds `node` open; gives up after ten seconds. Not by opening the
// FIFO for writing to see whether a reader is left: while a writer has it open, the hook's end
// sees no hang-up, and a probe kept it from ever seeing the removed keyboard go.
bool abandoned(const fs::path& node) {
  return testing::eventually([&] { return !held_open(node); });
}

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
  plugged.press(KEY_SPACE, 0);
  EXPECT_EQ(names(hook.wait_for(1)), names({Key::space}));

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

// The compositor applies a modifier held on one keyboard to the keys of every other: Shift on
// the laptop's keyboard and Page Down on the clicker is Shift+Page Down.
TEST(EvdevKeyHook, AModifierHeldOnAnyKeyboardMakesAModifiedPress) {
  FakeInputFolder folder;
  folder.add_keyboard("event0");
  folder.add_device("event3", CLICKER);
  RunningEvdevHook hook(folder);
  KeyboardWriter keyboard(folder.path() / "event0"), clicker(folder.path() / "event3");
  ASSERT_TRUE(keyboard.connect() && clicker.connect()) << "the keyboards were not opened";

  std::vector<std::pair<Key, bool>> presses;
  const auto take = [&](std::size_t count) {
    for (const Press& press : hook.wait_for_presses(count))
      presses.emplace_back(press.key, press.modifier_held);
  };
  keyboard.press(KEY_LEFTSHIFT, 1);
  take(1);
  clicker.press(KEY_PAGEDOWN, 1);
  take(1);
  // Written first, and read first in any round that finds both ready (the keyboard's node comes
  // first): Shift is let go before the next press.
  keyboard.press(KEY_LEFTSHIFT, 0);
  clicker.press(KEY_PAGEDOWN, 0);
  clicker.press(KEY_PAGEDOWN, 1);
  take(1);
  EXPECT_EQ(presses, (std::vector<std::pair<Key, bool>>{
                         {Key::other, true}, {Key::page_down, true}, {Key::page_down, false}}));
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
