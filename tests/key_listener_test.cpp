#include "core/key_listener.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <thread>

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
    "checks the OSC sender's refusals; liblo is not built here";

// A working folder whose settings point at a receiver on loopback.
class PressTest : public ::testing::Test {
 protected:
  void write_settings(const testing::SettingsEdit& edit = {}) {
    testing::save_settings_for(receiver, edit);
  }

  void expect_log(const std::vector<LogLine>& expected) {
    const std::vector<LogLine> logged = log.lines();
    ASSERT_EQ(logged.size(), expected.size()) << ::testing::PrintToString(logged);
    for (std::size_t i = 0; i < expected.size(); ++i)
      EXPECT_TRUE(logged[i].matches(expected[i])) << logged[i] << " vs " << expected[i];
  }

  // A listener on a fake hook, started after the settings were written.
  FakeKeyHook& start_listener() {
    write_settings();
    auto hook = std::make_unique<FakeKeyHook>();
    FakeKeyHook& keys = *hook;
    listening.emplace(log.log(), std::move(hook), receiver.sender());
    listening->start(DEFAULT_CONFIG);
    return keys;
  }

  testing::TempWorkDir dir;
  testing::TestDestination receiver;
  testing::LogRecorder log;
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
  on_press(c.key, log.log(), receiver.sender(), resolver);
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
        PressCase{"port_letters",
                  set("port", "abc"),
                  Key::right,
                  {},
                  {{"Errore invio NEXT: porta non valida", true}},
                  true},
        PressCase{"port_out_of_range",
                  set("port", 70000),
                  Key::left,
                  {},
                  {{"Errore invio PREV: porta 70000 fuori intervallo", true}},
                  true},
        PressCase{"missing_ip",
                  [](Config& c) { c.erase("ip"); },
                  Key::right,
                  {},
                  {{"Errore invio NEXT: manca la chiave \"ip\"", true}},
                  true},
        PressCase{"missing_prev_message",
                  [](Config& c) { c.erase("prev_message"); },
                  Key::left,
                  {},
                  {{"Errore invio PREV: manca la chiave \"prev_message\"", true}}},
        PressCase{"missing_next_key",
                  [](Config& c) { c.erase("next_key"); },
                  Key::left,
                  {},
                  {{"Errore listener: manca la chiave \"next_key\"", true}}},
        PressCase{
            "host_name", set("ip", "localhost"), Key::right, {NEXT_1, NEXT_0}, {{"Invio NEXT"}}},
        PressCase{"unknown_host",
                  set("ip", "no-such-host.invalid"),
                  Key::right,
                  {},
                  {{"Errore invio NEXT: ", true}},
                  true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PressTest, PortStoredAsTextWithSpacesWorksLikeTheNumber) {
  if (!testing::TestDestination::is_osc_sender) GTEST_SKIP() << NEEDS_OSC_SENDER;
  write_settings(set("port", " " + std::to_string(receiver.port()) + " "));
  on_press(Key::right, log.log(), receiver.sender(), resolver);
  EXPECT_EQ(testing::receive_count(receiver, 2), (std::vector{NEXT_1, NEXT_0}));
}

TEST_F(PressTest, PulseFallsBackToZeroNoSoonerThanFiftyMilliseconds) {
  write_settings();
  on_press(Key::right, log.log(), receiver.sender(), resolver);
  auto one = receiver.receive(1s);
  auto zero = receiver.receive(1s);
  ASSERT_TRUE(one && zero);
  EXPECT_EQ(zero->message, NEXT_0);
  EXPECT_GE(zero->arrived - one->arrived, 50ms);
}

TEST_F(PressTest, BrokenFileDropsPressesUntilItIsRestored) {
  testing::write_text(CONFIG_FILE, "{\"ip\": ");
  on_press(Key::right, log.log(), receiver.sender(), resolver);
  testing::write_text(CONFIG_FILE, "[\"not\", \"an object\"]");
  on_press(Key::right, log.log(), receiver.sender(), resolver);
  EXPECT_TRUE(testing::receive_arrived(receiver).empty());

  write_settings();
  on_press(Key::right, log.log(), receiver.sender(), resolver);
  EXPECT_EQ(testing::receive_count(receiver, 2), (std::vector{NEXT_1, NEXT_0}));
  expect_log({{"Errore listener: config.json non valido", true},
              {"Errore listener: config.json non contiene un oggetto JSON", true},
              {"Invio NEXT"}});
}

TEST_F(PressTest, AnyKeyRecreatesADeletedFileWithTheDefaults) {
  write_settings();
  std::filesystem::remove(CONFIG_FILE);
  on_press(Key::other, log.log(), receiver.sender(), resolver);
  EXPECT_EQ(load_config(), DEFAULT_CONFIG);
  EXPECT_TRUE(log.lines().empty());
}

class FailingHook : public KeyHook {
 public:
  void run(const Callback&) override { throw HookError("nessun display X"); }
  void stop() override {}
};

TEST_F(PressTest, ListenerProbesThenHandlesPressesInOrderOffTheHooksThread) {
  FakeKeyHook& keys = start_listener();

  // Handled inline, three pulses would hold the hook for at least 150 ms.
  const auto first_press = std::chrono::steady_clock::now();
  ASSERT_TRUE(keys.press(Key::right));
  ASSERT_TRUE(keys.press(Key::left));
  ASSERT_TRUE(keys.press(Key::right));
  EXPECT_LT(std::chrono::steady_clock::now() - first_press, 100ms);

  EXPECT_EQ(testing::receive_count(receiver, 6),
            (std::vector{NEXT_1, NEXT_0, PREV_1, PREV_0, NEXT_1, NEXT_0}));
  const auto lines = log.wait_for(4);
  expect_log({{"OSC client inizializzato su 127.0.0.1:9000"},
              {"Invio NEXT"},
              {"Invio PREV"},
              {"Invio NEXT"}});
  for (const LogLine& line : lines) EXPECT_NE(line.thread, std::this_thread::get_id());
}

TEST_F(PressTest, ProbeFailureIsReportedAndPressesStillWork) {
  if (!testing::TestDestination::is_osc_sender) GTEST_SKIP() << NEEDS_OSC_SENDER;
  write_settings();
  auto hook = std::make_unique<FakeKeyHook>();
  FakeKeyHook& keys = *hook;
  KeyListener listener(log.log(), std::move(hook), receiver.sender());
  Config startup = DEFAULT_CONFIG;
  startup["port"] = "letters";
  listener.start(startup);

  ASSERT_TRUE(keys.press(Key::right));
  EXPECT_EQ(testing::receive_count(receiver, 2), (std::vector{NEXT_1, NEXT_0}));
  log.wait_for(2);
  expect_log({{"Errore inizializzazione OSC: porta non valida", true}, {"Invio NEXT"}});
}

TEST_F(PressTest, ProbeShowsThePortAsStored) {
  auto hook = std::make_unique<FakeKeyHook>();
  KeyListener listener(log.log(), std::move(hook), receiver.sender());
  Config startup = DEFAULT_CONFIG;
  startup["port"] = " 9000 ";
  listener.start(startup);
  ASSERT_EQ(log.wait_for(1).size(), 1u);
  EXPECT_EQ(log.lines()[0].text, "OSC client inizializzato su 127.0.0.1: 9000 ");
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
  KeyListener listener(log.log(), std::make_unique<NoticingHook>(), receiver.sender());
  listener.start(DEFAULT_CONFIG);
  log.wait_for(2);
  listener.stop();
  expect_log({{"OSC client inizializzato su 127.0.0.1:9000"}, {"hook reinstalled", true}});
}

TEST_F(PressTest, HookThatCannotBeInstalledIsOneRedLine) {
  KeyListener listener(log.log(), std::make_unique<FailingHook>(), receiver.sender());
  listener.start(DEFAULT_CONFIG);
  log.wait_for(2);
  listener.stop();
  expect_log({{"OSC client inizializzato su 127.0.0.1:9000"},
              {"Errore listener: nessun display X", true}});
}

TEST_F(PressTest, WithNothingInHandTheOneLeavesBeforeTheHooksCallbackReturns) {
  FakeKeyHook& keys = start_listener();

  ASSERT_TRUE(keys.press(Key::right));
  // A send has arrived when it returns (loopback delivery, or the recorder): a 1 sent by the
  // press thread could not be counted on to be here yet.
  auto one = receiver.receive(0ms);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->message, NEXT_1);
  EXPECT_EQ(testing::receive_count(receiver, 1), (std::vector{NEXT_0}));
  log.wait_for(2);
  expect_log({{"OSC client inizializzato su 127.0.0.1:9000"}, {"Invio NEXT"}});
}

TEST_F(PressTest, PressesAroundTheEndOfAPulseNeverOverlapIt) {
  FakeKeyHook& keys = start_listener();

  // Gaps around the pulse's 50 ms: some presses meet a pulse in flight and queue, some find the
  // press thread idle and start on the hook's thread, some land as the pulse ends.
  std::vector<OSCMessage> expected;
  for (int i = 0; i < 24; ++i) {
    const bool next = i % 3 != 1;
    ASSERT_TRUE(keys.press(next ? Key::right : Key::left));
    expected.push_back(next ? NEXT_1 : PREV_1);
    expected.push_back(next ? NEXT_0 : PREV_0);
    std::this_thread::sleep_for(std::chrono::milliseconds(40 + (i * 7) % 25));
  }
  EXPECT_EQ(testing::receive_count(receiver, expected.size()), expected);
}

struct DestinationCase {
  const char* name;
  const char* ip;
  bool deferred;  // left whole for the press thread
  testing::Messages sent;
  bool looked_up_before = false;  // the resolver has an answer for the name already
};

class DestinationOnTheHooksThread : public PressTest,
                                    public ::testing::WithParamInterface<DestinationCase> {};

TEST_P(DestinationOnTheHooksThread, OnlyAnAddressInHandIsSentToWithoutWaiting) {
  const DestinationCase& c = GetParam();
  write_settings(set("ip", c.ip));
  if (c.looked_up_before) {
    resolver.look_up(c.ip);
    for (int tries = 0; tries < 500 && !resolver.known_address(c.ip); ++tries)
      std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(resolver.known_address(c.ip)) << "no answer for " << c.ip;
  }
  const PressStart start = start_press(Key::right, receiver.sender(), resolver, false);
  EXPECT_EQ(start.deferred, c.deferred);
  EXPECT_EQ(testing::receive_count(receiver, c.sent.size()), c.sent);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DestinationOnTheHooksThread,
    ::testing::Values(DestinationCase{"dotted_quad", "127.0.0.1", false, {NEXT_1}},
                      DestinationCase{"short_form", "127.1", false, {NEXT_1}},
                      DestinationCase{"name_never_met", "localhost", true, {}},
                      DestinationCase{"name_looked_up_before", "localhost", false, {NEXT_1}, true},
                      DestinationCase{"octet_too_large", "127.0.0.256", true, {}},
                      // Not octal, so not a number to the resolver: a name, looked up.
                      DestinationCase{"leading_zero_before_a_nine", "09.0.0.1", true, {}},
                      DestinationCase{"trailing_space", "127.0.0.1 ", true, {}},
                      DestinationCase{"empty_is_refused_at_once", "", false, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PressTest, StopLetsThePulseInHandFinish) {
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

}  // namespace
}  // namespace quarnel
