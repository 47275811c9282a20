// The Test to a main and further destinations: each gets the pair, and each that fails or where
// nothing receives is named in a red line of its own.
#include "core/net/test_pair.h"

#include <gtest/gtest.h>

#include "tests/support/log_recorder.h"
#include "tests/support/osc_receiver.h"
#include "tests/support/settings_for.h"
#include "tests/support/test_destination.h"

namespace quarnel {

void PrintTo(const LogEntry& line, std::ostream* out) {
  *out << (line.error ? "[error] " : "") << line.text;
}

namespace {

using testing::OSCMessage;

const std::vector<OSCMessage> PAIR{{"/slide/next", "i", {1}}, {"/slide/prev", "i", {1}}};

std::string on_loopback(int port) { return "127.0.0.1:" + std::to_string(port); }

int closed_port() {
  testing::UDPReceiver gone;
  return gone.port();
}

class TestPair : public ::testing::Test {
 protected:
  testing::LogRecorder log;
  HostResolver resolver{log.log()};
  testing::TestDestination main, backup;
};

TEST_F(TestPair, ASingleDestinationReadsAsItAlwaysHas) {
  const Config cfg = testing::settings_for(main);
  EXPECT_EQ(send_test_pair(settings_from_record(cfg), resolver),
            (std::vector<LogEntry>{{"Messaggi di test inviati.", false}}));
  EXPECT_EQ(testing::receive_count(main, 2), PAIR);
}

TEST_F(TestPair, EveryDestinationGetsThePairAndEachFailureIsNamed) {
  const int closed = closed_port();
  const Config cfg = testing::settings_for(main, [&](Config& c) {
    c["toggle_mode"] = true;  // the Test pays it no heed
    c["also_send_to"] = {on_loopback(backup.port()), "localhost:" + std::to_string(closed),
                         "no-such-host.invalid:9000"};
  });
  const std::vector<LogEntry> lines = send_test_pair(settings_from_record(cfg), resolver);
  ASSERT_EQ(lines.size(), 3U) << ::testing::PrintToString(lines);
  EXPECT_EQ(lines[0], (LogEntry{"Messaggi di test inviati a " + on_loopback(main.port()) + ", " +
                                    on_loopback(backup.port()) + ".",
                                false}));
  EXPECT_EQ(lines[1], (LogEntry{"Nessun programma riceve su localhost:" + std::to_string(closed) +
                                    " (porta chiusa).",
                                true}));
  EXPECT_TRUE(lines[2].error);
  EXPECT_TRUE(lines[2].text.starts_with("Errore invio test a no-such-host.invalid:9000: "))
      << lines[2].text;
  for (testing::TestDestination* destination : {&main, &backup})
    EXPECT_EQ(testing::receive_count(*destination, 2), PAIR);
}

TEST_F(TestPair, AClosedMainDestinationKeepsItsOwnLine) {
  const int closed = closed_port();
  Config cfg = testing::settings_for(main, [&](Config& c) {
    c["port"] = closed;
    c["also_send_to"] = {on_loopback(backup.port())};
  });
  EXPECT_EQ(send_test_pair(settings_from_record(cfg), resolver),
            (std::vector<LogEntry>{
                {"Messaggi di test inviati a " + on_loopback(backup.port()) + ".", false},
                {"Nessun programma riceve su " + on_loopback(closed) + " (porta chiusa).", true}}));
}

// Each destination gets its own pair, as a press opens it: the float 1.0, or the address alone,
// whatever toggle mode says; one whose address can never be sent is named, and the others still
// get theirs.
TEST_F(TestPair, EachDestinationGetsItsOwnPair) {
  testing::TestDestination lights, qlab, broken;
  const Config cfg = testing::settings_for(main, [&](Config& c) {
    c["also_send_to"] = {
        {{"to", on_loopback(lights.port())},
         {"next_message", "/eos/key/go_0"},
         {"prev_message", "/eos/key/stop"},
         {"value", "float"},
         {"toggle_mode", true}},
        {{"to", on_loopback(qlab.port())}, {"next_message", "/go"}, {"value", "none"}},
        {{"to", on_loopback(broken.port())}, {"prev_message", std::string("/a") + '\0'}}};
  });
  const std::vector<LogEntry> lines = send_test_pair(settings_from_record(cfg), resolver);
  EXPECT_EQ(lines,
            (std::vector<LogEntry>{
                {"Messaggi di test inviati a " + on_loopback(main.port()) + ", " +
                     on_loopback(lights.port()) + ", " + on_loopback(qlab.port()) + ".",
                 false},
                {"Errore invio test a " + on_loopback(broken.port()) +
                     ": \"prev_message\" contiene il carattere NUL (U+0000), che in OSC chiude "
                     "l'indirizzo",
                 true}}));
  EXPECT_EQ(testing::receive_count(main, 2), PAIR);
  EXPECT_EQ(testing::receive_count(lights, 2),
            (std::vector<OSCMessage>{{"/eos/key/go_0", "f", {}, {1.0F}},
                                     {"/eos/key/stop", "f", {}, {1.0F}}}));
  EXPECT_EQ(testing::receive_count(qlab, 2),
            (std::vector<OSCMessage>{{"/go", "", {}}, {"/slide/prev", "", {}}}));
  EXPECT_TRUE(testing::receive_arrived(broken).empty());
}

}  // namespace
}  // namespace quarnel
