// The built program sending each destination messages of its own shape: the record's own int
// pulse, an address alone as QLab takes its GO, a float button edge as an Eos console takes its
// keys, and a plain "host:port" that takes the record's own. Heard by raw sockets that hold each
// datagram against bytes written out by hand, by liblo's oscdump and by Pure Data's [oscparse].
// Keys come from xdotool while another window has the focus, as in a show; the form is used by
// keyboard and mouse, and the log read as a screen reader reads it. Run on a private Xvfb with a
// session bus of its own (dbus-run-session).
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "core/settings/config.h"
#include "tests/e2e/printing_receivers.h"
#include "tests/e2e/running_program.h"
#include "tests/support/accessible_text.h"
#include "tests/support/focused_window.h"
#include "tests/support/listening.h"
#include "tests/support/osc_bytes.h"
#include "tests/support/osc_receiver.h"
#include "tests/support/settings_for.h"
#include "tests/support/temp_dir.h"

// After GoogleTest, whose names the X headers' macros (None, Bool) would break.
#include <X11/Xlib.h>

namespace quarnel {
namespace {

using testing::Bytes;
using testing::eventually;
using testing::osc_address_alone;
using testing::osc_float;
using testing::osc_int;
using testing::read_text;
using Lines = std::vector<std::string>;

void xdotool(const std::string& arguments) {
  ASSERT_EQ(std::system(("xdotool " + arguments).c_str()), 0) << arguments;
}

std::string on_loopback(int port) { return "127.0.0.1:" + std::to_string(port); }

// A datagram as a text of its bytes, which a failure prints with its NULs escaped.
std::string wire(const Bytes& bytes) { return {bytes.begin(), bytes.end()}; }

// Sends `receiver` a marker of the test's own and returns what reached it before the marker.
// Called once the program has sent all it should: a datagram too many left before the marker.
Lines before_marker(testing::UDPReceiver& receiver) {
  const std::string marker = wire(osc_address_alone("/marker"));
  EXPECT_EQ(
      std::system(("oscsend 127.0.0.1 " + std::to_string(receiver.port()) + " /marker").c_str()),
      0);
  Lines before;
  while (const std::optional<testing::Datagram> datagram =
             receiver.receive(testing::MESSAGE_DEADLINE)) {
    if (wire(datagram->bytes) == marker) return before;
    before.push_back(wire(datagram->bytes));
  }
  ADD_FAILURE() << "the marker never reached port " << receiver.port();
  return before;
}

// What one raw socket should get, each datagram as bytes.
struct SocketGets {
  const char* receiver;
  testing::UDPReceiver* socket;
  std::vector<Bytes> datagrams;
};

// What oscdump or Pd should print.
struct PrinterShows {
  const char* receiver;
  testing::PrintingReceiver* printer;
  Lines lines;
};

// The messages of `presses` presses of one direction, as a pulse of `on` then `off` makes them.
template <class Message>
std::vector<Message> pulses(int presses, const Message& on, const Message& off) {
  std::vector<Message> messages;
  for (int press = 0; press < presses; ++press) messages.insert(messages.end(), {on, off});
  return messages;
}

template <class Message>
std::vector<Message> operator+(std::vector<Message> first, const std::vector<Message>& then) {
  first.insert(first.end(), then.begin(), then.end());
  return first;
}

class ReceiverShapes : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::printing_receivers_available() ||
        std::system("command -v xdotool >/dev/null") != 0)
      GTEST_SKIP() << "needs pd (puredata-core), oscdump and oscsend (liblo-tools) and xdotool: "
                      "scripts/setup";
    pd.emplace(dir.path(), testing::free_udp_port());
    dump.emplace(dir.path(), testing::free_udp_port());
    ASSERT_TRUE(pd->wait_until_listening()) << "Pd never printed a probe:\n" << pd->output();
    ASSERT_TRUE(dump->wait_until_listening()) << "oscdump never printed a probe:\n"
                                              << dump->output();
  }

  // The default settings aimed at the main receiver, with `also_send_to`.
  Config settings(const Config& also_send_to) const {
    return testing::settings_for(main, [&](Config& c) { c["also_send_to"] = also_send_to; });
  }

  // QLab's GO and back, each the address alone, to oscdump.
  Config qlab() const {
    return {{"to", on_loopback(dump->port())},
            {"next_message", "/go"},
            {"prev_message", "/playhead/previous"},
            {"value", "none"}};
  }

  // The program on `cfg`, written as the program writes its file, once its hook listens.
  void start(const Config& cfg) {
    testing::write_text(CONFIG_FILE, config_text(cfg));
    program.emplace(dir.path(), "console.txt",
                    std::vector<std::string>{"env", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1"});
    window = program->wait_for_window();
    ASSERT_NE(window, 0u);
    accessible.emplace(program->pid());
    ASSERT_TRUE(eventually([&] { return !lines_starting("OSC client inizializzato").empty(); }))
        << "the log never showed the probe line";
    focused.take_focus();
    ASSERT_TRUE(program->wait_until_listening()) << "the program's hook never listened";
  }

  Lines log_lines() const { return accessible->log_texts(); }

  Lines lines_starting(const std::string& start) const {
    return accessible->log_texts(QString::fromStdString(start));
  }

  Lines red_lines() const { return lines_starting("ERRORE: "); }

  // Waits until the log says an Apply saved the file, once more than `saved_before` times.
  bool saved_since(std::size_t saved_before) const {
    return eventually(
        [&] { return lines_starting("Configurazione salvata.").size() > saved_before; });
  }

  // Waits until each receiver has had what it should get, then sends each a marker of the test's
  // own: each gets exactly its own messages, in their order, and nothing more.
  void expect_received(const std::vector<SocketGets>& wires,
                       const std::vector<PrinterShows>& printed) {
    std::vector<Lines> arrived(wires.size());
    for (std::size_t i = 0; i < wires.size(); ++i)
      for (const testing::Datagram& datagram :
           testing::receive_datagrams(*wires[i].socket, wires[i].datagrams.size()))
        arrived[i].push_back(wire(datagram.bytes));
    for (const PrinterShows& receiver : printed)
      eventually([&] { return receiver.printer->heard().size() >= receiver.lines.size(); },
                 testing::MESSAGE_DEADLINE);
    for (std::size_t i = 0; i < wires.size(); ++i) {
      for (std::string& more : before_marker(*wires[i].socket)) arrived[i].push_back(more);
      Lines expected;
      for (const Bytes& datagram : wires[i].datagrams) expected.push_back(wire(datagram));
      EXPECT_EQ(arrived[i], expected) << wires[i].receiver;
    }
    for (const PrinterShows& receiver : printed) {
      EXPECT_TRUE(receiver.printer->mark()) << receiver.receiver << ":\n"
                                            << receiver.printer->output();
      EXPECT_EQ(receiver.printer->heard(), receiver.lines) << receiver.receiver;
    }
  }

  testing::TempWorkDir dir;
  testing::UDPReceiver main, eos;
  std::optional<testing::PureData> pd;
  std::optional<testing::OscDump> dump;
  testing::FocusedWindow focused;
  std::optional<testing::RunningProgram> program;
  std::optional<testing::AccessibleProgram> accessible;
  Window window = 0;
};

const std::vector<Bytes> NEXT_PULSE = {osc_int("/slide/next", 1), osc_int("/slide/next", 0)};
const std::vector<Bytes> PREV_PULSE = {osc_int("/slide/prev", 1), osc_int("/slide/prev", 0)};
const Lines PD_NEXT_PULSE = {"osc: list slide next 1", "osc: list slide next 0"};

// Three NEXT presses and a PREV, typed back to back: the main receiver gets the int pulse, QLab
// its GO and back alone, the Eos console its button edges as floats, the plain entry the main
// receiver's messages. Then "Applica" on the untouched form keeps the file as it was, byte for
// byte: the entries' own keys, their order and the plain text.
TEST_F(ReceiverShapes, EachReceiverGetsItsOwnMessagesAndAnUntouchedApplyKeepsTheFile) {
  // The Eos entry's keys in an order of the user's, with one the table does not show.
  const Config eos_entry = {{"value", "float"},
                            {"to", on_loopback(eos.port())},
                            {"next_message", "/eos/key/go_0"},
                            {"prev_message", "/eos/key/stop"},
                            {"toggle_mode", false}};
  start(settings(Config::array({qlab(), eos_entry, on_loopback(pd->port())})));
  const std::string file = read_text(CONFIG_FILE);

  xdotool("key Right Right Right Left");
  const std::vector<Bytes> eos_down_up = {osc_float("/eos/key/go_0", 1.0F),
                                          osc_float("/eos/key/go_0", 0.0F)};
  const std::vector<Bytes> eos_stop = {osc_float("/eos/key/stop", 1.0F),
                                       osc_float("/eos/key/stop", 0.0F)};
  expect_received({{"main", &main, pulses(3, NEXT_PULSE[0], NEXT_PULSE[1]) + PREV_PULSE},
                   {"Eos", &eos, pulses(3, eos_down_up[0], eos_down_up[1]) + eos_stop}},
                  {{"QLab (oscdump)", &*dump, {"/go", "/go", "/go", "/playhead/previous"}},
                   {"plain text (Pd)", &*pd,
                    pulses(3, PD_NEXT_PULSE[0], PD_NEXT_PULSE[1]) +
                        Lines{"osc: list slide prev 1", "osc: list slide prev 0"}}});
  EXPECT_EQ(red_lines(), Lines{}) << ::testing::PrintToString(log_lines());

  const std::size_t saved = lines_starting("Configurazione salvata.").size();
  const std::optional<QRect> apply = accessible->extents_of("Applica", "push button");
  ASSERT_TRUE(apply);
  xdotool("mousemove " + std::to_string(apply->center().x()) + " " +
          std::to_string(apply->center().y()) + " click 1");
  ASSERT_TRUE(saved_since(saved)) << ::testing::PrintToString(log_lines());
  EXPECT_EQ(read_text(CONFIG_FILE), file);
  EXPECT_EQ(red_lines(), Lines{}) << ::testing::PrintToString(log_lines());
  focused.take_focus();
  testing::close_and_expect_clean_exit(*program);
}

// An entry whose "value" names no kind of message is named in red, with what it holds, and gets
// nothing; the destinations around it get their cues.
TEST_F(ReceiverShapes, AValueOfNoKnownKindIsNamedInRedAndTheOthersStillGetTheirCues) {
  const Config bad = {
      {"to", on_loopback(eos.port())}, {"next_message", "/eos/key/go_0"}, {"value", "double"}};
  start(settings(Config::array({bad, qlab(), on_loopback(pd->port())})));
  const Lines named = {"ERRORE: Altre destinazioni: \"" + on_loopback(eos.port()) +
                       "\" non riceverà mai i segnali: \"value\" deve essere \"int\", \"float\" "
                       "o \"none\", non \"double\"."};
  EXPECT_TRUE(eventually([&] { return red_lines() == named; }))
      << ::testing::PrintToString(log_lines());

  xdotool("key Right");
  expect_received({{"main", &main, NEXT_PULSE}, {"the bad entry's", &eos, {}}},
                  {{"QLab (oscdump)", &*dump, {"/go"}}, {"plain text (Pd)", &*pd, PD_NEXT_PULSE}});
  EXPECT_EQ(red_lines(), named) << ::testing::PrintToString(log_lines());
  focused.take_focus();
  testing::close_and_expect_clean_exit(*program);
}

// A plain entry made an Eos console's by keyboard: its NEXT cell reached by the arrows and typed,
// its value chosen by its first letter, each taken with Return, and Return again applies. The
// file gets that entry as an object of the two keys, the others as they were, and the next press
// sends the console its float button edge while the others get theirs.
TEST_F(ReceiverShapes, AnEntryEditedInTheTableByKeyboardIsWrittenAndTheNextPressUsesIt) {
  Config cfg = settings(Config::array({qlab(), on_loopback(eos.port()), on_loopback(pd->port())}));
  start(cfg);
  const std::size_t saved = lines_starting("Configurazione salvata.").size();
  XSetInputFocus(program->display(), window, RevertToParent, CurrentTime);
  XSync(program->display(), False);
  // The first field has the focus, the table is the third; Ctrl+Home is its first cell.
  xdotool("key Tab Tab ctrl+Home Down Right");
  xdotool("type --delay 20 /eos/key/go_0");
  xdotool("key Return Right Right f Return Return");
  ASSERT_TRUE(saved_since(saved)) << ::testing::PrintToString(log_lines());
  cfg["also_send_to"][1] = {
      {"to", on_loopback(eos.port())}, {"next_message", "/eos/key/go_0"}, {"value", "float"}};
  EXPECT_EQ(read_text(CONFIG_FILE), config_text(cfg));

  focused.take_focus();
  xdotool("key Right");
  expect_received({{"main", &main, NEXT_PULSE},
                   {"the edited entry's",
                    &eos,
                    {osc_float("/eos/key/go_0", 1.0F), osc_float("/eos/key/go_0", 0.0F)}}},
                  {{"QLab (oscdump)", &*dump, {"/go"}}, {"plain text (Pd)", &*pd, PD_NEXT_PULSE}});
  EXPECT_EQ(red_lines(), Lines{}) << ::testing::PrintToString(log_lines());
  testing::close_and_expect_clean_exit(*program);
}

}  // namespace
}  // namespace quarnel
