// Presses to a main and further destinations: every destination gets its pulse, in the file's
// order, in the messages it is set to take, and one that cannot be reached misses its cue without
// costing the others theirs.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/press/press_handler.h"
#include "tests/support/log_recorder.h"
#include "tests/support/settings_for.h"
#include "tests/support/test_destination.h"

namespace quarnel {
namespace {

using namespace std::chrono_literals;
using testing::LogLine;
using testing::NEXT_0;
using testing::NEXT_1;
using testing::OSCMessage;

class FurtherDestinations : public ::testing::Test {
 protected:
  // The main destination is `main`, then `also_send_to` as given.
  void write_settings(const std::vector<std::string>& also_send_to, bool toggle = false) {
    write_entries(also_send_to, toggle);
  }

  // The same with entries of any shape.
  void write_entries(const Config& also_send_to, bool toggle = false) {
    testing::publish_settings_for(published, main, [&](Config& cfg) {
      cfg["also_send_to"] = also_send_to;
      cfg["toggle_mode"] = toggle;
    });
  }

  static std::string on_loopback(const testing::TestDestination& destination) {
    return "127.0.0.1:" + std::to_string(destination.port());
  }

  // Presses Right, then ends its pulse as the press thread would.
  void press_right() {
    handler.handle(Key::right);
    handler.close_pulse();
  }

  void expect_log(const std::vector<LogLine>& expected) {
    const std::vector<LogLine> logged = log.lines();
    ASSERT_EQ(logged.size(), expected.size()) << ::testing::PrintToString(logged);
    for (std::size_t i = 0; i < expected.size(); ++i)
      EXPECT_TRUE(logged[i].matches(expected[i])) << logged[i] << " vs " << expected[i];
  }

  testing::TestDestination main, backup, lights;
  testing::LogRecorder log;
  std::promise<void> name_server_answers;
  // "lights.local" is the lights' console on loopback, once the name server answers.
  HostResolver resolver{
      log.log(),
      [answers = name_server_answers.get_future().share()](const std::string&) -> std::string {
        answers.wait();
        return "127.0.0.1";
      }};
  std::atomic<bool> lights_fail = false;
  // Sends as the program does, but to the lights' port it fails while `lights_fail` holds.
  OpenSenderFn open_sender = [this, open = main.sender()](std::uint32_t address,
                                                          int port) -> SendFn {
    SendFn send = open(address, port);
    if (port != lights.port()) return send;
    return [this, send](const std::string& address, OSCArgument argument) {
      if (lights_fail) throw std::runtime_error("rete irraggiungibile");
      send(address, argument);
    };
  };
  PublishedSettings published;
  PressHandler handler{log.log(), open_sender, resolver, published};
};

TEST_F(FurtherDestinations, EachGetsTheSamePulseAndTheOnesLeaveInTheFilesOrder) {
  write_settings({on_loopback(backup), on_loopback(lights)});
  press_right();
  std::vector<testing::Arrival> ones;
  for (testing::TestDestination* destination : {&main, &backup, &lights}) {
    std::optional<testing::Arrival> one = destination->receive(10s);
    ASSERT_TRUE(one);
    EXPECT_EQ(one->message, NEXT_1);
    ones.push_back(*one);
    EXPECT_EQ(testing::receive_count(*destination, 1), std::vector{NEXT_0});
  }
  EXPECT_LE(ones[0].arrived, ones[1].arrived);
  EXPECT_LE(ones[1].arrived, ones[2].arrived);
  expect_log({{"Invio NEXT"}});  // one line for the press, not one for each destination
}

TEST_F(FurtherDestinations, InToggleModeEachGetsTheOneAlone) {
  write_settings({on_loopback(backup)}, true);
  handler.handle(Key::right);
  for (testing::TestDestination* destination : {&main, &backup})
    EXPECT_EQ(testing::receive_count(*destination, 1, 300ms), std::vector{NEXT_1});
}

// The name is looked up in the background; meanwhile that destination misses its cues, said
// once, and the others get theirs at once. Once the name has its address, it gets the next cue.
TEST_F(FurtherDestinations, ANameWithoutAnAddressMissesItsCuesAndTheOthersDoNotWait) {
  const std::string LIGHTS = "lights.local:" + std::to_string(lights.port());
  write_settings({on_loopback(backup), LIGHTS});
  for (int i = 0; i < 3; ++i) {
    press_right();
    for (testing::TestDestination* destination : {&main, &backup})
      EXPECT_EQ(testing::receive_count(*destination, 2), (std::vector{NEXT_1, NEXT_0}));
  }
  expect_log({{"Invio NEXT"},
              {"Pressione NEXT non inviata a " + LIGHTS +
                   ": l'indirizzo non è ancora noto (ricerca in corso)",
               true},
              {"Invio NEXT"},
              {"Invio NEXT"}});

  name_server_answers.set_value();
  // Polled here: listening.h's eventually() is POSIX-only, and this suite is also built for
  // Windows.
  const auto give_up = std::chrono::steady_clock::now() + 10s;
  const auto has_address = [this] {
    const HostAnswer* answer = resolver.answer_now("lights.local");
    return answer && answer->address;
  };
  while (!has_address() && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(has_address()) << "no answer for lights.local";
  press_right();
  for (testing::TestDestination* destination : {&main, &backup, &lights})
    EXPECT_EQ(testing::receive_count(*destination, 2), (std::vector{NEXT_1, NEXT_0}));
  EXPECT_TRUE(testing::receive_arrived(lights).empty());
}

// A destination that fails is one red line for a run of failures, after the press's own line so
// that the status shows it, and again only after it has worked meanwhile.
TEST_F(FurtherDestinations, AFailingDestinationIsOneLineUntilItHasWorked) {
  write_settings({on_loopback(backup), on_loopback(lights)});
  const LogLine failed{"Errore invio NEXT a " + on_loopback(lights) + ": rete irraggiungibile",
                       true};
  lights_fail = true;
  press_right();
  press_right();
  lights_fail = false;
  press_right();
  lights_fail = true;
  press_right();
  expect_log({{"Invio NEXT"}, failed, {"Invio NEXT"}, {"Invio NEXT"}, {"Invio NEXT"}, failed});
  for (testing::TestDestination* destination : {&main, &backup})
    EXPECT_EQ(testing::receive_count(*destination, 8).size(), 8U);
  EXPECT_EQ(testing::receive_count(lights, 2), (std::vector{NEXT_1, NEXT_0}));
}

// The messages a test destination got, until it has been quiet for a moment.
std::vector<OSCMessage> all_arrived(testing::TestDestination& destination) {
  std::vector<OSCMessage> messages;
  while (std::optional<testing::Arrival> arrival = destination.receive(200ms))
    messages.push_back(arrival->message);
  return messages;
}

// Four receivers that speak four ways: the record's own int pulse, QLab's address alone, a
// lighting desk's float button edge, a toggle. Two Rights, the second inside the first's pulse,
// then a Left: each gets exactly its own messages, the open pulse's closing ones before the next
// press's, and a message without argument never waits for a pulse to close.
TEST_F(FurtherDestinations, EachDestinationGetsItsOwnMessagesInKeyOrder) {
  testing::TestDestination toggled;
  write_entries({{{"to", on_loopback(backup)},
                  {"next_message", "/go"},
                  {"prev_message", "/playhead/previous"},
                  {"value", "none"}},
                 {{"to", on_loopback(lights)},
                  {"next_message", "/eos/key/go_0"},
                  {"prev_message", "/eos/key/stop"},
                  {"value", "float"}},
                 {{"to", on_loopback(toggled)}, {"toggle_mode", true}}});
  handler.handle(Key::right);
  handler.handle(Key::right);
  handler.handle(Key::left);
  handler.close_pulse();
  const OSCMessage GO{"/go", "", {}}, BACK{"/playhead/previous", "", {}};
  const OSCMessage DOWN{"/eos/key/go_0", "f", {}, {1.0F}}, UP{"/eos/key/go_0", "f", {}, {0.0F}};
  const OSCMessage STOP_DOWN{"/eos/key/stop", "f", {}, {1.0F}};
  const OSCMessage STOP_UP{"/eos/key/stop", "f", {}, {0.0F}};
  EXPECT_EQ(testing::receive_count(main, 6),
            (std::vector{NEXT_1, NEXT_0, NEXT_1, NEXT_0, testing::PREV_1, testing::PREV_0}));
  EXPECT_EQ(testing::receive_count(backup, 3), (std::vector{GO, GO, BACK}));
  EXPECT_EQ(testing::receive_count(lights, 6),
            (std::vector{DOWN, UP, DOWN, UP, STOP_DOWN, STOP_UP}));
  EXPECT_EQ(testing::receive_count(toggled, 3), (std::vector{NEXT_1, NEXT_1, testing::PREV_1}));
  for (testing::TestDestination* destination : {&main, &backup, &lights, &toggled})
    EXPECT_TRUE(all_arrived(*destination).empty());
  expect_log({{"Invio NEXT"}, {"Invio NEXT"}, {"Invio PREV"}});
}

// Destinations that only take the address alone leave no pulse open: nothing is due, nothing
// is sent later.
TEST_F(FurtherDestinations, MessagesWithoutArgumentOpenNoPulse) {
  testing::publish_settings_for(published, main, [&](Config& cfg) {
    cfg["value"] = "none";
    cfg["also_send_to"] = {on_loopback(backup)};
  });
  handler.handle(Key::right);
  EXPECT_FALSE(handler.pulse_due());
  for (testing::TestDestination* destination : {&main, &backup})
    EXPECT_EQ(all_arrived(*destination), (std::vector<OSCMessage>{{"/slide/next", "", {}}}));
}

// One receiver set twice with other messages gets both: they are two cues the user asked for.
// The same messages again would be one cue twice, and are left out.
TEST_F(FurtherDestinations, OneReceiverGetsEachOfItsMessagesOnce) {
  write_entries({{{"to", on_loopback(main)}, {"next_message", "/go"}, {"value", "none"}},
                 {{"to", on_loopback(main)}, {"next_message", "/go"}, {"value", "none"}}});
  press_right();
  EXPECT_EQ(all_arrived(main), (std::vector<OSCMessage>{NEXT_1, {"/go", "", {}}, NEXT_0}));
  EXPECT_EQ(published.latest()->destinations.size(), 2U);
  expect_log({{"Invio NEXT"}});
}

// A name for the record's own receiver: with the record's messages it is the same cue once more,
// said in red and left out; with messages of its own it is another cue, and goes.
TEST_F(FurtherDestinations, ANameForTheSameReceiverIsLeftOutOnlyWithTheSameMessages) {
  const std::string SAME = "regia.local:" + std::to_string(main.port());
  write_entries({SAME, {{"to", SAME}, {"next_message", "/go"}, {"value", "none"}}});
  name_server_answers.set_value();
  resolver.look_up(std::vector<std::string>{"regia.local"});
  const auto give_up = std::chrono::steady_clock::now() + 10s;
  const auto has_address = [this] {
    const HostAnswer* answer = resolver.answer_now("regia.local");
    return answer && answer->address;
  };
  while (!has_address() && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(has_address()) << "no answer for regia.local";
  press_right();
  press_right();
  EXPECT_EQ(
      all_arrived(main),
      (std::vector<OSCMessage>{NEXT_1, {"/go", "", {}}, NEXT_0, NEXT_1, {"/go", "", {}}, NEXT_0}));
  expect_log(
      {{"Invio NEXT"},
       {"Altre destinazioni: " + SAME + " e " + on_loopback(main) + " sono lo stesso ricevitore (" +
            on_loopback(main) + "): riceve ogni segnale una volta sola",
        true},
       {"Invio NEXT"}});
}

// A NUL in an entry's own NEXT address: NEXT never goes there, said once however often it is
// pressed; its PREV, and every other destination, go on.
TEST_F(FurtherDestinations, AnAddressThatCanNeverBeSentCostsOnlyItsDirectionThere) {
  write_entries(
      {{{"to", on_loopback(backup)}, {"next_message", std::string("/cue/1") + '\0' + "2"}}});
  press_right();
  handler.handle(Key::left);
  handler.close_pulse();
  press_right();
  EXPECT_EQ(testing::receive_count(main, 6),
            (std::vector{NEXT_1, NEXT_0, testing::PREV_1, testing::PREV_0, NEXT_1, NEXT_0}));
  EXPECT_EQ(testing::receive_count(backup, 2), (std::vector{testing::PREV_1, testing::PREV_0}));
  EXPECT_TRUE(all_arrived(backup).empty());
  expect_log({{"Invio NEXT"},
              {"Errore invio NEXT a " + on_loopback(backup) +
                   ": \"next_message\" contiene il carattere NUL (U+0000), che in OSC chiude "
                   "l'indirizzo",
               true},
              {"Invio PREV"},
              {"Invio NEXT"}});
  EXPECT_TRUE(handler.destination_failing());
}

}  // namespace
}  // namespace quarnel
