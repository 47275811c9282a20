// Presses to a main and further destinations: every destination gets the same pulse, in the
// file's order, and one that cannot be reached misses its cue without costing the others theirs.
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

}  // namespace
}  // namespace quarnel
