#include "core/press/key_listener.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "core/press/monotonic_sleep.h"
#include "core/press/press_priority.h"
#include "tests/support/fake_key_hook.h"
#include "tests/support/log_recorder.h"
#include "tests/support/settings_for.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_destination.h"

namespace quarnel {
namespace {

using namespace std::chrono_literals;
using testing::LogLine;
using testing::OSCMessage;

using testing::NEXT_0;
using testing::NEXT_1;
using testing::PREV_0;
using testing::PREV_1;

// Where the OSC sender is not built (the Windows cross build), a case that checks its refusals
// is skipped.
constexpr const char* NEEDS_OSC_SENDER =
    "checks the OSC sender's refusals; a recorder stands in for it here";

// Settings in effect that point at a receiver on loopback.
class PressTest : public ::testing::Test {
 protected:
  void write_settings(const testing::SettingsEdit& edit = {}) {
    testing::publish_settings_for(*published, receiver, edit);
  }

  void expect_log(const std::vector<LogLine>& expected) {
    const std::vector<LogLine> logged = log.lines();
    ASSERT_EQ(logged.size(), expected.size()) << ::testing::PrintToString(logged);
    for (std::size_t i = 0; i < expected.size(); ++i)
      EXPECT_TRUE(logged[i].matches(expected[i])) << logged[i] << " vs " << expected[i];
  }

  // What start-up, Apply and a reload do for a host name: it is looked up ahead of the
  // presses. Returns once the resolver has an answer, address or failure.
  void look_up_ahead(const std::string& host) {
    resolver.look_up({host});
    ASSERT_TRUE(answered(resolver, host)) << "no answer for " << host;
  }

  // Whether `resolver` had an answer for `host` within a few seconds.
  static bool answered(const HostResolver& resolver, const std::string& host) {
    const auto give_up = std::chrono::steady_clock::now() + 10s;
    for (;;) {
      const HostAnswer* answer = resolver.answer_now(host);
      if (answer && (answer->address || !answer->error.empty())) return true;
      if (std::chrono::steady_clock::now() > give_up) return false;
      std::this_thread::sleep_for(1ms);
    }
  }

  // One press handled whole on this thread, as the press thread would: its 1, then its 0 when
  // the pulse is due.
  void press_once(const Press& press) {
    PressHandler handler(log.log(), receiver.sender(), resolver, *published);
    handler.handle(press);
    if (const auto due = handler.pulse_due()) {
      sleep_until(*due);
      handler.close_pulse();
    }
  }

  // A listener on a fake hook, started after the settings were written.
  FakeKeyHook& start_listener() {
    write_settings();
    auto hook = std::make_unique<FakeKeyHook>();
    FakeKeyHook& keys = *hook;
    listening.emplace(log.log(), std::move(hook), receiver.sender(), published);
    listening->start();
    return keys;
  }

  // A listener on `hook` for the settings in effect, which the probe names.
  KeyListener& listen_with(std::unique_ptr<KeyHook> hook, OpenSenderFn sender = {}) {
    listening.emplace(log.log(), std::move(hook), sender ? sender : receiver.sender(), published);
    listening->start();
    return *listening;
  }

  testing::TestDestination receiver;
  testing::LogRecorder log;
  std::shared_ptr<PublishedSettings> published = std::make_shared<PublishedSettings>();
  HostResolver resolver{log.log()};
  std::optional<KeyListener> listening;  // last, so it stops before what it sends to goes
};

struct PressCase {
  const char* name;
  std::function<void(Config&)> edit;
  Key key;
  std::vector<OSCMessage> sent;
  std::vector<LogLine> logged;
  bool checked_by_sender = false;  // the outcome is the OSC sender's refusal

  friend void PrintTo(const PressCase& c, std::ostream* out) { *out << c.name; }
};

class PressOutcome : public PressTest, public ::testing::WithParamInterface<PressCase> {};

TEST_P(PressOutcome, SendsAndLogsExactly) {
  const PressCase& c = GetParam();
  if (c.checked_by_sender && !testing::TestDestination::is_osc_sender)
    GTEST_SKIP() << NEEDS_OSC_SENDER;
  write_settings(c.edit);
  for (const std::string& name : published->latest()->host_names()) look_up_ahead(name);
  press_once(c.key);
  EXPECT_EQ(testing::receive_count(receiver, c.sent.size()), c.sent);
  expect_log(c.logged);
}

auto set(const char* key, Config value) {
  return [key, value](Config& cfg) { cfg[key] = value; };
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PressOutcome,
    ::testing::Values(
        PressCase{"next_pulse", {}, Key::right, {NEXT_1, NEXT_0}, {{"Invio NEXT"}}},
        PressCase{"prev_pulse", {}, Key::left, {PREV_1, PREV_0}, {{"Invio PREV"}}},
        PressCase{
            "toggle_sends_one", set("toggle_mode", true), Key::right, {NEXT_1}, {{"Invio NEXT"}}},
        PressCase{"toggle_absent_is_off",
                  [](Config& c) { c.erase("toggle_mode"); },
                  Key::left,
                  {PREV_1, PREV_0},
                  {{"Invio PREV"}}},
        PressCase{"same_key_fires_next_only",
                  set("prev_key", "right"),
                  Key::right,
                  {NEXT_1, NEXT_0},
                  {{"Invio NEXT"}}},
        PressCase{"page_keys",
                  set("next_key", "page_down"),
                  Key::page_down,
                  {NEXT_1, NEXT_0},
                  {{"Invio NEXT"}}},
        PressCase{"unknown_key_name_never_fires", set("prev_key", "home"), Key::left, {}, {}},
        PressCase{"other_key_does_nothing", {}, Key::other, {}, {}},
        PressCase{"unconfigured_key_does_nothing", {}, Key::space, {}, {}},
        // A file that cannot be used sends nothing, and the press adds no line: the window has
        // said why, once.
        PressCase{"port_letters", set("port", "abc"), Key::right, {}, {}},
        PressCase{"missing_ip", [](Config& c) { c.erase("ip"); }, Key::right, {}, {}},
        PressCase{
            "missing_prev_message", [](Config& c) { c.erase("prev_message"); }, Key::left, {}, {}},
        // Quoted, "false" is text: never guessed to be on or off.
        PressCase{"toggle_mode_in_quotes", set("toggle_mode", "false"), Key::right, {}, {}},
        PressCase{"missing_next_key", [](Config& c) { c.erase("next_key"); }, Key::left, {}, {}},
        // A destination no datagram can go to is named once, by the press that misses it too.
        PressCase{"port_out_of_range",
                  set("port", 70000),
                  Key::left,
                  {},
                  {{"Errore invio PREV: porta 70000 fuori intervallo", true}}},
        // The system would read these as 127.0.0.8 and 127.0.0.1: nothing ever goes there.
        PressCase{"zero_padded_address",
                  set("ip", "127.000.000.010"),
                  Key::right,
                  {},
                  {{"Errore invio NEXT: l'host sembra un indirizzo IPv4 ma non lo è", true}}},
        PressCase{"short_address",
                  set("ip", "127.1"),
                  Key::right,
                  {},
                  {{"Errore invio NEXT: l'host sembra un indirizzo IPv4", true}}},
        // Cut at its NUL, the address would be another cue's.
        PressCase{"address_with_a_nul",
                  set("next_message", std::string("/cue/1") + '\0' + "2"),
                  Key::right,
                  {},
                  {{"Errore invio NEXT: \"next_message\" contiene il carattere NUL (U+0000), "
                    "che in OSC chiude l'indirizzo",
                    true}}},
        PressCase{
            "host_name", set("ip", "localhost"), Key::right, {NEXT_1, NEXT_0}, {{"Invio NEXT"}}},
        PressCase{"unknown_host",
                  set("ip", "no-such-host.invalid"),
                  Key::right,
                  {},
                  {{"Risoluzione di no-such-host.invalid non riuscita: ", true},
                   {"Errore invio NEXT: ", true}},
                  true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PressTest, PortStoredAsTextWithSpacesWorksLikeTheNumber) {
  if (!testing::TestDestination::is_osc_sender) GTEST_SKIP() << NEEDS_OSC_SENDER;
  write_settings(set("port", " " + std::to_string(receiver.port()) + " "));
  press_once(Key::right);
  EXPECT_EQ(testing::receive_count(receiver, 2), (std::vector{NEXT_1, NEXT_0}));
}

TEST_F(PressTest, PulseFallsBackToZeroNoSoonerThanFiftyMilliseconds) {
  write_settings();
  press_once(Key::right);
  auto one = receiver.receive(1s);
  auto zero = receiver.receive(1s);
  ASSERT_TRUE(one && zero);
  EXPECT_EQ(zero->message, NEXT_0);
  EXPECT_GE(zero->arrived - one->arrived, 50ms);
}

// While the file cannot be used (a hand edit gone wrong), presses send nothing and add no line,
// however many keys the user types to mend it: the window has said why. The mended file's
// settings count from the next press.
TEST_F(PressTest, UnusableSettingsSendNothingAndSayNothingUntilMended) {
  PressHandler handler(log.log(), receiver.sender(), resolver, *published);
  for (const char* text : {"{\"ip\": ", "[\"not\", \"an object\"]"}) {
    published->publish(settings_from_text(text));
    for (int i = 0; i < 30; ++i) handler.handle(i % 3 == 0 ? Key::right : Key::other);
  }
  EXPECT_FALSE(handler.pulse_due());
  EXPECT_TRUE(testing::receive_arrived(receiver).empty());  // a send has arrived as it returns

  write_settings();
  handler.handle(Key::right);
  handler.close_pulse();
  EXPECT_EQ(testing::receive_count(receiver, 2), (std::vector{NEXT_1, NEXT_0}));
  expect_log({{"Invio NEXT"}});
}

// A press reads the settings in effect, never the file: an editor's save that leaves no file for
// an instant, or a file deleted for good, costs no cue and is never answered by a press writing
// the defaults over the user's file (the window makes a missing file, once it stays missing).
TEST_F(PressTest, APressNeverTouchesTheSettingsFile) {
  testing::TempWorkDir dir;
  save_config(testing::settings_for(receiver));
  write_settings();
  std::filesystem::remove(CONFIG_FILE);
  press_once(Key::other);
  press_once(Key::right);
  EXPECT_EQ(testing::receive_count(receiver, 2), (std::vector{NEXT_1, NEXT_0}));
  EXPECT_FALSE(std::filesystem::exists(CONFIG_FILE));
  expect_log({{"Invio NEXT"}});
}

class FailingHook : public KeyHook {
 public:
  void run(const Callback&) override { throw HookError("nessun display X"); }
  void stop() override {}
};

TEST_F(PressTest, ListenerProbesThenHandlesPressesInOrderOffTheHooksThread) {
  FakeKeyHook& keys = start_listener();

  // Handled inline, three pulses would hold the hook for at least 150 ms. Timed from a running
  // hook: the listener's start (the probe, a lookup) is no part of a press.
  keys.wait_until_running();
  const auto first_press = std::chrono::steady_clock::now();
  ASSERT_TRUE(keys.press(Key::right));
  ASSERT_TRUE(keys.press(Key::left));
  ASSERT_TRUE(keys.press(Key::right));
  EXPECT_LT(std::chrono::steady_clock::now() - first_press, 100ms);

  EXPECT_EQ(testing::receive_count(receiver, 6),
            (std::vector{NEXT_1, NEXT_0, PREV_1, PREV_0, NEXT_1, NEXT_0}));
  const auto lines = log.wait_for(4);
  expect_log(
      {{"OSC client inizializzato su 127.0.0.1:"}, {"Invio NEXT"}, {"Invio PREV"}, {"Invio NEXT"}});
  for (const LogLine& line : lines) EXPECT_NE(line.thread, std::this_thread::get_id());
}

// The record's own destination can never get a cue: the probe says so, and the further ones
// still get theirs.
TEST_F(PressTest, ProbeFailureIsReportedAndTheOtherDestinationsStillWork) {
  testing::TestDestination backup;
  published->publish(settings_from_record(testing::settings_for(receiver, [&](Config& cfg) {
    cfg["port"] = 70000;
    cfg["also_send_to"] = {"127.0.0.1:" + std::to_string(backup.port())};
  })));
  auto hook = std::make_unique<FakeKeyHook>();
  FakeKeyHook& keys = *hook;
  listen_with(std::move(hook));

  ASSERT_TRUE(keys.press(Key::right));
  EXPECT_EQ(testing::receive_count(backup, 2), (std::vector{NEXT_1, NEXT_0}));
  log.wait_for(3);
  expect_log({{"Errore inizializzazione OSC: porta 70000 fuori intervallo", true},
              {"Invio NEXT"},
              {"Errore invio NEXT: porta 70000 fuori intervallo", true}});
}

// The port as the user wrote it, a number as the whole number it is.
TEST_F(PressTest, ProbeShowsThePortAsStored) {
  for (const auto& [stored, shown] :
       {std::pair{Config(" 9000 "), " 9000 "}, std::pair{Config(9001.0), "9001"}}) {
    Config startup = DEFAULT_CONFIG;
    startup["port"] = stored;
    published->publish(settings_from_record(startup));
    const std::size_t before = log.lines().size();
    listen_with(std::make_unique<FakeKeyHook>());
    ASSERT_EQ(log.wait_for(before + 1).size(), before + 1);
    EXPECT_EQ(log.lines()[before].text,
              std::string("OSC client inizializzato su 127.0.0.1:") + shown);
    listening.reset();
  }
}

// The line names every destination a press goes to: those of "also_send_to" that can work, each
// once.
TEST_F(PressTest, ProbeNamesEveryDestination) {
  Config startup = DEFAULT_CONFIG;
  startup["also_send_to"] = {"192.168.1.20:9000", "no port", "backup.local:9001", "127.0.0.1:9000"};
  published->publish(settings_from_record(startup));
  listen_with(std::make_unique<FakeKeyHook>());
  ASSERT_EQ(log.wait_for(1).size(), 1u);
  EXPECT_EQ(log.lines()[0].text,
            "OSC client inizializzato su 127.0.0.1:9000, 192.168.1.20:9000, backup.local:9001");
}

// A destination with messages of its own says which, so that the log shows what each receiver
// gets; one with the record's says nothing more.
TEST_F(PressTest, ProbeNamesTheMessagesOfADestinationWithItsOwn) {
  Config startup = DEFAULT_CONFIG;
  startup["also_send_to"] = {
      "192.168.1.20:9000",
      {{"to", "192.168.1.30:53000"}, {"next_message", "/go"}, {"value", "none"}},
      {{"to", "192.168.1.40:8000"}, {"value", "float"}, {"toggle_mode", true}}};
  published->publish(settings_from_record(startup));
  listen_with(std::make_unique<FakeKeyHook>());
  ASSERT_EQ(log.wait_for(1).size(), 1u);
  EXPECT_EQ(log.lines()[0].text,
            "OSC client inizializzato su 127.0.0.1:9000, 192.168.1.20:9000, 192.168.1.30:53000 "
            "(/go, /slide/prev, senza valore), 192.168.1.40:8000 (/slide/next, /slide/prev, "
            "float 1.0)");
}

// A hook with news of its own, as the Windows watchdog has when it reinstalls a dropped hook.
class NoticingHook : public FakeKeyHook {
 public:
  void run(const Callback& on_press) override {
    notify("hook reinstalled", true);
    FakeKeyHook::run(on_press);
  }
};

TEST_F(PressTest, HooksNewsReachesTheLog) {
  KeyListener& listener = listen_with(std::make_unique<NoticingHook>());
  log.wait_for(2);
  listener.stop();
  expect_log({{"OSC client inizializzato su 127.0.0.1:"}, {"hook reinstalled", true}});
}

TEST_F(PressTest, HookThatCannotBeInstalledIsOneRedLine) {
  KeyListener& listener = listen_with(std::make_unique<FailingHook>());
  log.wait_for(2);
  listener.stop();
  expect_log(
      {{"OSC client inizializzato su 127.0.0.1:"}, {"Errore listener: nessun display X", true}});
}

TEST_F(PressTest, PressesAroundTheEndOfAPulseNeverOverlapIt) {
  FakeKeyHook& keys = start_listener();

  // Gaps around the pulse's 50 ms: some presses meet a pulse in flight and end it early, some
  // come after it ended, some land as it ends. The press is handled on this thread: one that
  // returned only after LATE_PRESS met a stall (under wine on a busy machine a read of the
  // settings file alone has taken 2 s), and may rightly have been dropped as late.
  struct Sent {
    std::vector<OSCMessage> pulse;
    bool may_be_late;
  };
  std::vector<Sent> presses;
  std::vector<OSCMessage> expected;
  for (int i = 0; i < 24; ++i) {
    const bool next = i % 3 != 1;
    const Press press(next ? Key::right : Key::left);
    ASSERT_TRUE(keys.press(press));
    presses.push_back({{next ? NEXT_1 : PREV_1, next ? NEXT_0 : PREV_0},
                       std::chrono::steady_clock::now() - press.time > LATE_PRESS});
    expected.insert(expected.end(), presses.back().pulse.begin(), presses.back().pulse.end());
    std::this_thread::sleep_for(std::chrono::milliseconds(40 + (i * 7) % 25));
  }
  const std::vector<OSCMessage> received = testing::receive_count(receiver, expected.size());
  if (received == expected) return;
  // Every press's whole pulse in order; only a press that met a stall may lack its pulse, and
  // then the log says a press came late. fits[p][m]: presses from p on account for received[m..].
  std::vector<std::vector<char>> fits(presses.size() + 1,
                                      std::vector<char>(received.size() + 1, 0));
  fits[presses.size()][received.size()] = 1;
  for (std::size_t p = presses.size(); p-- > 0;) {
    for (std::size_t m = 0; m <= received.size(); ++m) {
      const bool pulse_here = m + 2 <= received.size() && received[m] == presses[p].pulse[0] &&
                              received[m + 1] == presses[p].pulse[1] && fits[p + 1][m + 2];
      fits[p][m] = pulse_here || (presses[p].may_be_late && fits[p + 1][m]);
    }
  }
  EXPECT_TRUE(fits[0][0]) << ::testing::PrintToString(received);
  const std::vector<LogLine> lines = log.lines();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const LogLine& line) {
    return line.error && line.text.starts_with("Pressione ");
  })) << ::testing::PrintToString(lines);
}

TEST_F(PressTest, StopSendsTheOpenPulsesZeroAtOnce) {
  FakeKeyHook& keys = start_listener();
  ASSERT_TRUE(keys.press(Key::right));
  ASSERT_TRUE(receiver.receive(1s));  // the 1 is out, the 0 is 50 ms away

  const auto asked = std::chrono::steady_clock::now();
  listening->stop();
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 500ms);
  auto zero = receiver.receive(0ms);
  ASSERT_TRUE(zero);
  EXPECT_EQ(zero->message, NEXT_0);
  EXPECT_FALSE(keys.press(Key::right));
}

// A press while a pulse is open ends that pulse at once: a held key (repeats every 33 ms) or a
// fast hand never makes a cue wait behind the one before it.
TEST_F(PressTest, PressDuringAPulseEndsItAtOnceAndSendsItsOwnOne) {
  FakeKeyHook& keys = start_listener();
  ASSERT_EQ(log.wait_for(1).size(), 1u);  // the probe: the listener is up

  const auto pressed = std::chrono::system_clock::now();
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(keys.press(i % 2 ? Key::left : Key::right));
  std::vector<testing::Arrival> arrivals;
  while (arrivals.size() < 20)
    if (auto arrival = receiver.receive(10s))
      arrivals.push_back(*arrival);
    else
      break;

  std::vector<OSCMessage> expected, sent;
  for (int i = 0; i < 10; ++i) {
    expected.push_back(i % 2 ? PREV_1 : NEXT_1);
    expected.push_back(i % 2 ? PREV_0 : NEXT_0);
  }
  for (const auto& arrival : arrivals) sent.push_back(arrival.message);
  EXPECT_EQ(sent, expected);
  // Behind a 50 ms pulse each, the last 1 would leave 450 ms after its key.
  ASSERT_EQ(arrivals.size(), 20u);
  EXPECT_LT(arrivals[18].arrived - pressed, 150ms);
  // The last pulse, undisturbed, keeps its full width.
  EXPECT_GE(arrivals[19].arrived - arrivals[18].arrived, 50ms);
}

// A sender whose first send takes a second (a network stack that stalls), and which says when
// that send has begun.
class StallingSender {
 public:
  OpenSenderFn opener() {
    return [this](std::uint32_t, int) -> SendFn {
      return [this](const std::string&, OSCArgument) {
        std::unique_lock lock(mutex_);
        if (sends_++ > 0) return;
        changed_.notify_all();
        changed_.wait_for(lock, 1s, [this] { return released_; });
        first_done_ = true;
      };
    };
  }

  // Whether the first send had begun within `timeout`, and has not ended.
  bool in_first_send(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [this] { return sends_ > 0; }) && !first_done_;
  }

  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int sends_ = 0;
  bool first_done_ = false;
  bool released_ = false;
};

// Windows skips, then silently removes, a low-level hook whose callback takes too long; so
// whatever the press thread is busy with, the hook's callback only hands the press over.
TEST_F(PressTest, EveryCallbackReturnsWithinAMillisecondWhileASendTakesASecond) {
  write_settings();
  StallingSender sender;
  auto hook = std::make_unique<FakeKeyHook>();
  FakeKeyHook& keys = *hook;
  // Declared after the sender, the listener ends before it.
  KeyListener listener(log.log(), std::move(hook), sender.opener(), published);
  listener.start();

  std::vector<std::chrono::steady_clock::duration> callbacks;
  bool overlapped = false;
  // A thread like the hook's, at real-time priority where that is allowed, so a busy machine
  // does not count its own preemptions against the callback.
  std::thread hook_thread([&] {
    raise_press_thread_priority({});
    keys.wait_until_running();
    const auto timed_press = [&](Key key) {
      const auto start = std::chrono::steady_clock::now();
      if (keys.press(key)) callbacks.push_back(std::chrono::steady_clock::now() - start);
    };
    timed_press(Key::right);
    if (!sender.in_first_send(10s)) return;
    for (int i = 0; i < 30; ++i) timed_press(i % 2 ? Key::right : Key::left);
    overlapped = sender.in_first_send(0ms);
  });
  hook_thread.join();
  sender.release();

  ASSERT_TRUE(overlapped) << "the presses did not all come while the press thread was sending";
  ASSERT_EQ(callbacks.size(), 31u);
  RecordProperty("slowest_callback_us",
                 static_cast<int>(std::chrono::duration_cast<std::chrono::microseconds>(
                                      *std::max_element(callbacks.begin(), callbacks.end()))
                                      .count()));
  for (std::size_t i = 0; i < callbacks.size(); ++i)
    EXPECT_LT(callbacks[i], 1ms) << "callback " << i << " took "
                                 << std::chrono::duration<double, std::milli>(callbacks[i]).count()
                                 << " ms";
}

// A name server that answers only when the test says so, and counts what it is asked.
class HeldNameServer {
 public:
  NameLookup lookup() {
    return [state = state_](const std::string&) {
      std::unique_lock lock(state->mutex);
      ++state->asked;
      state->changed.notify_all();
      state->changed.wait(lock, [&] { return !state->replies.empty(); });
      const std::string reply = state->replies.front();
      state->replies.pop_front();
      if (reply.empty()) throw ResolveError("nome sconosciuto");
      return reply;
    };
  }

  // The next lookup answers `address`; an empty one fails.
  void answer(const std::string& address) {
    std::lock_guard lock(state_->mutex);
    state_->replies.push_back(address);
    state_->changed.notify_all();
  }

  // Whether the name had been asked for `count` times within a few seconds.
  bool asked(int count) {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, 10s, [&] { return state_->asked >= count; });
  }

  int times_asked() {
    std::lock_guard lock(state_->mutex);
    return state_->asked;
  }

 private:
  // Shared with the resolver's thread, which may still be in a lookup when the test ends.
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::string> replies;
    int asked = 0;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

const std::string NAME = "regia.local";

// Waiting for the name server would send the first cue late: it is dropped at once, with one
// line however many presses meet the name still unknown, and the presses after the answer
// send to it.
TEST_F(PressTest, APressForANameWithoutAnAddressYetIsDroppedAtOnceNotSentLate) {
  write_settings(set("ip", NAME));
  HeldNameServer server;
  HostResolver names(log.log(), server.lookup());
  PressHandler handler(log.log(), receiver.sender(), names, *published);
  for (int i = 0; i < 5; ++i) handler.handle(Key::right);
  ASSERT_TRUE(server.asked(1)) << "the presses started no lookup";
  EXPECT_FALSE(handler.pulse_due());

  server.answer("127.0.0.1");
  ASSERT_TRUE(answered(names, NAME));
  handler.handle(Key::right);
  handler.close_pulse();
  EXPECT_EQ(testing::receive_count(receiver, 2), (std::vector{NEXT_1, NEXT_0}));
  EXPECT_EQ(server.times_asked(), 1);
  expect_log({{"Pressione NEXT scartata: l'indirizzo di regia.local non è ancora noto", true},
              {"Invio NEXT"}});
}

// A name whose lookup failed is asked again by the next press, which does not wait for it;
// the failure is one line for the run of presses that meet it.
TEST_F(PressTest, APressForANameThatFailedToResolveAsksAgainWithoutWaiting) {
  write_settings(set("ip", NAME));
  HeldNameServer server;
  HostResolver names(log.log(), server.lookup());
  server.answer("");
  names.look_up({NAME});  // as start-up does
  ASSERT_TRUE(answered(names, NAME));

  PressHandler handler(log.log(), receiver.sender(), names, *published);
  for (int i = 0; i < 5; ++i) handler.handle(Key::left);
  ASSERT_TRUE(server.asked(2)) << "the presses did not ask again";
  server.answer("127.0.0.1");
  const auto has_address = [&] {
    const HostAnswer* answer = names.answer_now(NAME);
    return answer && answer->address;
  };
  for (const auto give_up = std::chrono::steady_clock::now() + 10s;
       !has_address() && std::chrono::steady_clock::now() < give_up;)
    std::this_thread::sleep_for(1ms);
  handler.handle(Key::left);
  handler.close_pulse();
  EXPECT_EQ(testing::receive_count(receiver, 2), (std::vector{PREV_1, PREV_0}));
  // The resolver says it as soon as it knows; the press says the cue it lost.
  expect_log({{"Risoluzione di regia.local non riuscita: nome sconosciuto", true},
              {"Errore invio PREV: nome sconosciuto", true},
              {"Risoluzione di regia.local di nuovo riuscita: 127.0.0.1"},
              {"Invio PREV"}});
}

// The bound is judged as the 1 is about to leave: time lost reading the file, finding the
// address or opening the sender counts, not only the way to the press thread.
TEST_F(PressTest, APressIsJudgedLateAsItsOneIsAboutToLeave) {
  write_settings();
  // In time when it is handed over; the sender's opening then stalls past the bound.
  const Press press(Key::right, false, std::chrono::steady_clock::now() - LATE_PRESS + 50ms);
  const OpenSenderFn stalling = [&, open = receiver.sender()](std::uint32_t address, int port) {
    sleep_until(press.time + LATE_PRESS + 1ms);
    return open(address, port);
  };
  PressHandler handler(log.log(), stalling, resolver, *published);
  handler.handle(press);
  EXPECT_FALSE(handler.pulse_due());
  EXPECT_TRUE(testing::receive_arrived(receiver).empty());  // a send has arrived as it returns
  expect_log({{"Pressione NEXT arrivata con ", true}});
}

struct IgnoredPress {
  const char* name;
  std::function<Press()> press;
};

class PressThatIsNoCue : public PressTest, public ::testing::WithParamInterface<IgnoredPress> {};

TEST_P(PressThatIsNoCue, SendsNothingAndLogsNothing) {
  write_settings();
  PressHandler handler(log.log(), receiver.sender(), resolver, *published);
  handler.handle(GetParam().press());
  EXPECT_FALSE(handler.pulse_due());
  EXPECT_TRUE(testing::receive_arrived(receiver).empty());  // a send has arrived as it returns
  EXPECT_TRUE(log.lines().empty()) << ::testing::PrintToString(log.lines());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PressThatIsNoCue,
    ::testing::Values(IgnoredPress{"modifier_held", [] { return Press(Key::right, true); }},
                      IgnoredPress{"another_key", [] { return Press(Key::other); }},
                      IgnoredPress{"another_key_late",
                                   [] {
                                     return Press(Key::other, false,
                                                  std::chrono::steady_clock::now() - 1s);
                                   }}),
    [](const auto& info) { return std::string(info.param.name); });

// A system that stalled hands its presses over in a burst, long after they were made.
TEST_F(PressTest, LatePressesSendNothingAndEachBurstIsOneRedLine) {
  write_settings();
  PressHandler handler(log.log(), receiver.sender(), resolver, *published);
  const auto stalled = std::chrono::steady_clock::now() - 3s;
  for (int i = 0; i < 5; ++i) handler.handle(Press(i % 2 ? Key::left : Key::right, false, stalled));

  handler.handle(Key::right);  // on time
  handler.close_pulse();
  handler.handle(Press(Key::left, false, std::chrono::steady_clock::now() - LATE_PRESS - 50ms));
  EXPECT_EQ(testing::receive_arrived(receiver), (std::vector{NEXT_1, NEXT_0}));
  expect_log({{"Pressione NEXT arrivata con 3", true},
              {"Invio NEXT"},
              {"Pressione PREV arrivata con", true}});
}

// The window's own form has the key: the slide show gets nothing, so no cue goes out either.
TEST_F(PressTest, PressesIntoTheProgramsOwnWindowAreNoCueAndSaySoOncePerFocus) {
  FakeKeyHook& keys = start_listener();
  ASSERT_EQ(log.wait_for(1).size(), 1u);
  listening->set_window_active(true);
  for (Key key : {Key::right, Key::left, Key::other, Key::right}) ASSERT_TRUE(keys.press(key));
  listening->set_window_active(false);
  ASSERT_TRUE(keys.press(Key::right));
  EXPECT_EQ(testing::receive_count(receiver, 2), (std::vector{NEXT_1, NEXT_0}));

  listening->set_window_active(true);
  ASSERT_TRUE(keys.press(Key::left));
  listening->set_window_active(false);
  ASSERT_TRUE(keys.press(Key::left));
  EXPECT_EQ(testing::receive_count(receiver, 2), (std::vector{PREV_1, PREV_0}));

  log.wait_for(5);
  const std::string note = "La finestra di OSC Quarnel ha il focus";
  expect_log(
      {{"OSC client inizializzato su 127.0.0.1:"}, {note}, {"Invio NEXT"}, {note}, {"Invio PREV"}});
}

// A hook that can tell where each key went (X11, Windows) decides, in the order of the keys; the
// window's own focus, which it hears of later, decides only for a hook that cannot tell.
TEST_F(PressTest, TheHooksWordOnTheOwnWindowWinsOverTheWindowsFocus) {
  FakeKeyHook& keys = start_listener();
  ASSERT_EQ(log.wait_for(1).size(), 1u);
  const auto now = [] { return std::chrono::steady_clock::now(); };
  ASSERT_TRUE(keys.press(Press(Key::right, false, now(), true)));
  listening->set_window_active(true);
  ASSERT_TRUE(keys.press(Press(Key::left, false, now(), false)));
  EXPECT_EQ(testing::receive_count(receiver, 2), (std::vector{PREV_1, PREV_0}));
}

// Another program's keyboard grab took the keys from the window: they reach neither the form
// nor the slides, so no cue, one line for each grab, and nothing said about the window.
TEST_F(PressTest, PressesIntoAnotherProgramsGrabAreNoCueAndSaySoOncePerGrab) {
  FakeKeyHook& keys = start_listener();
  ASSERT_EQ(log.wait_for(1).size(), 1u);
  listening->set_window_active(true);  // as the window still believes during a grab
  const auto into_grab = [](Key key, std::uint32_t grab) {
    return Press(key, false, std::chrono::steady_clock::now(), false, grab);
  };
  for (const Press& press :
       {into_grab(Key::right, 1), into_grab(Key::left, 1), into_grab(Key::other, 2),
        into_grab(Key::right, 2), into_grab(Key::right, 3), into_grab(Key::right, 3)})
    ASSERT_TRUE(keys.press(press));
  ASSERT_TRUE(keys.press(Press(Key::left, false, std::chrono::steady_clock::now(), false)));
  EXPECT_EQ(testing::receive_count(receiver, 2), (std::vector{PREV_1, PREV_0}));
  log.wait_for(5);
  const std::string note = "Un altro programma ha preso la tastiera alla finestra di OSC Quarnel";
  expect_log({{"OSC client inizializzato su 127.0.0.1:"}, {note}, {note}, {note}, {"Invio PREV"}});
}

TEST(LogRelay, DeliversEveryLineInOrderOffTheCallingThreadBeforeItEnds) {
  testing::LogRecorder log;
  {
    LogRelay relay(log.log());
    for (int i = 0; i < 200; ++i) relay.log(std::to_string(i), i % 7 == 0);
  }
  const std::vector<LogLine> lines = log.lines();
  ASSERT_EQ(lines.size(), 200u);
  for (int i = 0; i < 200; ++i) {
    EXPECT_EQ(lines[i].text, std::to_string(i));
    EXPECT_EQ(lines[i].error, i % 7 == 0);
    EXPECT_NE(lines[i].thread, std::this_thread::get_id());
  }
}

// A line handed over while the relay's thread is on its way to sleep must wake it: nothing else
// comes to deliver the last line of a burst until the relay ends.
TEST(LogRelay, EachLineArrivesWithoutALaterOneToPushIt) {
  testing::LogRecorder log;
  LogRelay relay(log.log());
  for (std::size_t i = 1; i <= 2000; ++i) {
    relay.log(std::to_string(i), false);
    ASSERT_EQ(log.wait_for(i, 5s).size(), i) << "line " << i << " was kept back";
  }
}

}  // namespace
}  // namespace quarnel
