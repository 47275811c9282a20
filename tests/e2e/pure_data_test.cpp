// The built program heard by a receiver that somebody else wrote, and a strict one: Pure Data's
// [oscparse], which drops a message whose address lacks the leading "/". Keys are pressed through
// XTest while another window has the focus, as in a show; the window's log is read as a screen
// reader reads it. Run on a private Xvfb with a session bus of its own (dbus-run-session).
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/settings/config.h"
#include "tests/e2e/printing_receivers.h"
#include "tests/e2e/running_program.h"
#include "tests/support/accessible_text.h"
#include "tests/support/focused_window.h"
#include "tests/support/osc_receiver.h"
#include "tests/support/settings_for.h"
#include "tests/support/temp_dir.h"
#include "tests/support/x_process.h"

namespace quarnel {
namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;
using testing::Messages;
using testing::PureData;

// Polls `done` until it holds or `timeout` passes; returns `done()`.
bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds timeout = 5s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

void xdotool(const std::string& arguments) {
  ASSERT_EQ(std::system(("xdotool " + arguments).c_str()), 0) << arguments;
}

class PureDataReceiver : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::printing_receivers_available())
      GTEST_SKIP() << "needs pd (puredata-core), oscdump and oscsend (liblo-tools): scripts/setup";
    pd.emplace(dir.path(), testing::free_udp_port());
    ASSERT_TRUE(pd->wait_until_listening()) << "Pd never printed a probe:\n" << pd->output();
  }

  // Saves the settings as a hand edit would, aimed at Pd; once the program runs, waits until its
  // window has taken them in: the presses after that use them.
  void save(const testing::SettingsEdit& edit) {
    Config cfg = DEFAULT_CONFIG;
    cfg["port"] = pd->port();
    edit(cfg);
    const auto reloads = [&] {
      return accessible->log_lines_starting("Impostazioni ricaricate").size();
    };
    const auto before = program ? reloads() : 0;
    testing::write_text(dir.path() / CONFIG_FILE, cfg.dump(4));
    if (program) {
      ASSERT_TRUE(wait_for([&] { return reloads() > before; })) << "the window never took it in";
    }
  }

  Lines log_lines() const { return accessible->log_texts(); }

  bool log_has(const std::string& line) {
    const Lines lines = log_lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }

  // Waits for Pd to have heard `count` messages in all; returns what it heard.
  Lines heard_once(std::size_t count) {
    wait_for([&] { return pd->heard().size() >= count; });
    return pd->heard();
  }

  testing::TempWorkDir dir;
  std::optional<PureData> pd;
  testing::FocusedWindow focused;
  std::optional<testing::RunningProgram> program;
  std::optional<testing::AccessibleProgram> accessible;
};

TEST_F(PureDataReceiver, HearsPulsesToggleTestAndUTF8AndDropsWhatTheWindowWarnedOf) {
  // First the presses go to an address of no interest, until one is heard: then the hook is in.
  save([](Config& c) { c["prev_message"] = "/probe/warm"; });
  program.emplace(dir.path(), "console.txt",
                  std::vector<std::string>{"env", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1"});
  const Window window = program->wait_for_window();
  ASSERT_NE(window, 0u);
  Display* display = program->display();
  accessible.emplace(program->pid());
  ASSERT_TRUE(wait_for(
      [&] {
        return log_has("OSC client inizializzato su 127.0.0.1:" + std::to_string(pd->port()));
      },
      10s))
      << "the log never showed the probe line";
  focused.take_focus();
  bool hooked = false;
  for (int attempt = 0; attempt < 20 && !hooked; ++attempt) {
    xdotool("key Left");
    hooked = wait_for(
        [&] { return pd->output().find("osc: list probe warm 0") != std::string::npos; }, 1s);
  }
  ASSERT_TRUE(hooked) << "no press reached Pd";

  // A pulse on each key, the PREV address in UTF-8.
  save([](Config& c) { c["prev_message"] = "/caffè/più"; });
  xdotool("key Right");
  xdotool("key Left");
  Lines expected = {"osc: list slide next 1", "osc: list slide next 0", "osc: list caffè più 1",
                    "osc: list caffè più 0"};
  EXPECT_EQ(heard_once(expected.size()), expected);

  // Toggle mode: the 1 alone. The PREV press after it shows that no 0 came in between.
  save([](Config& c) {
    c["prev_message"] = "/caffè/più";
    c["toggle_mode"] = true;
  });
  xdotool("key Right");
  xdotool("key Left");
  expected.insert(expected.end(), {"osc: list slide next 1", "osc: list caffè più 1"});
  EXPECT_EQ(heard_once(expected.size()), expected);

  // The window reloaded the file by now; its Test pair goes out on the same addresses. The
  // first field has the focus; "Test OSC (invia)" is nine rows further down.
  ASSERT_TRUE(wait_for([&] {
    return log_has(
        "Impostazioni ricaricate: config.json è cambiato "
        "su disco.");
  }));
  XSetInputFocus(display, window, RevertToParent, CurrentTime);
  XSync(display, False);
  xdotool("key Tab Tab Tab Tab Tab Tab Tab Tab Tab space");
  expected.insert(expected.end(), {"osc: list slide next 1", "osc: list caffè più 1"});
  EXPECT_EQ(heard_once(expected.size()), expected);
  EXPECT_TRUE(wait_for([&] { return log_has("Messaggi di test inviati."); }));
  focused.take_focus();

  // The window warns that many receivers drop an address without its "/", and Pd does.
  save([](Config& c) {
    c["next_message"] = "slide/next";
    c["prev_message"] = "/caffè/più";
  });
  const std::string notice =
      "ERRORE: Messaggio NEXT (\"next_message\": \"slide/next\") non inizia con \"/\": molti "
      "ricevitori (Pure Data, osc.js) scartano il messaggio.";
  EXPECT_TRUE(wait_for([&] { return log_has(notice); })) << "the window gave no notice";
  xdotool("key Right");
  xdotool("key Left");
  expected.insert(expected.end(), {"error: oscparse: not an OSC message (no leading slash)",
                                   "error: oscparse: not an OSC message (no leading slash)",
                                   "osc: list caffè più 1", "osc: list caffè più 0"});
  EXPECT_EQ(heard_once(expected.size()), expected);

  program->request_close();
  EXPECT_EQ(program->wait_exit(testing::CLOSE_LIMIT), 0);
  testing::expect_quiet_console(*program);
}

// The bytes of the default NEXT pulse, as every destination gets them whatever else the file
// lists.
const std::vector<std::uint8_t> NEXT_1_BYTES = {'/', 's', 'l', 'i', 'd', 'e', '/', 'n', 'e', 'x',
                                                't', 0,   ',', 'i', 0,   0,   0,   0,   0,   1};

// A main and a backup show machine and a lighting console (Pd): each gets every pulse, in key
// order. An entry that can never work is refused by Apply; the Test names the one destination
// where nothing receives.
TEST_F(PureDataReceiver, EveryDestinationGetsEveryPulseAndTheTestNamesAClosedOne) {
  testing::UDPReceiver main, backup;
  int closed = 0;
  {
    testing::UDPReceiver gone;
    closed = gone.port();
  }
  const auto loopback = [](int port) { return "127.0.0.1:" + std::to_string(port); };
  save([&](Config& c) {
    c["port"] = main.port();
    c["also_send_to"] = {loopback(backup.port()), loopback(pd->port())};
  });
  program.emplace(dir.path(), "console.txt",
                  std::vector<std::string>{"env", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1"});
  const Window window = program->wait_for_window();
  ASSERT_NE(window, 0u);
  accessible.emplace(program->pid());
  focused.take_focus();
  ASSERT_TRUE(program->wait_until_listening()) << "the program's hook never listened";
  EXPECT_TRUE(wait_for([&] {
    return log_has("OSC client inizializzato su " + loopback(main.port()) + ", " +
                   loopback(backup.port()) + ", " + loopback(pd->port()));
  })) << ::testing::PrintToString(log_lines());

  std::string twenty = "key --delay 30";
  for (int i = 0; i < 20; ++i) twenty += " Right";
  xdotool(twenty);
  const std::vector<testing::Datagram> from_main = testing::receive_datagrams(main, 40);
  ASSERT_EQ(from_main.size(), 40U);
  Messages pulses;
  for (int i = 0; i < 20; ++i) pulses.insert(pulses.end(), {testing::NEXT_1, testing::NEXT_0});
  EXPECT_EQ(testing::decode(from_main), pulses);
  EXPECT_EQ(from_main.front().bytes, NEXT_1_BYTES);
  EXPECT_EQ(testing::receive_count(backup, 40), pulses);
  Lines heard_by_pd;
  for (int i = 0; i < 20; ++i)
    heard_by_pd.insert(heard_by_pd.end(), {"osc: list slide next 1", "osc: list slide next 0"});
  EXPECT_EQ(heard_once(40), heard_by_pd);

  // A closed port among them, then an entry without a port typed into the form: "Altre
  // destinazioni" is the third field, "Applica" six rows below it, "Test OSC (invia)" after it.
  save([&](Config& c) {
    c["port"] = main.port();
    c["also_send_to"] = {loopback(backup.port()), loopback(closed), loopback(pd->port())};
  });
  ASSERT_TRUE(wait_for(
      [&] { return log_has("Impostazioni ricaricate: config.json è cambiato su disco."); }));
  const std::string file_before = testing::read_text(dir.path() / CONFIG_FILE);
  XSetInputFocus(program->display(), window, RevertToParent, CurrentTime);
  XSync(program->display(), False);
  xdotool("key Tab Tab ctrl+a");
  xdotool("type --delay 20 10.0.0.2");
  xdotool("key Tab Tab Tab Tab Tab Tab space");
  EXPECT_TRUE(wait_for([&] {
    return log_has(
        "ERRORE: Altre destinazioni non valide: \"10.0.0.2\": manca la porta (si scrive "
        "host:porta, per esempio 192.168.1.20:9000).");
  })) << ::testing::PrintToString(log_lines());
  EXPECT_EQ(testing::read_text(dir.path() / CONFIG_FILE), file_before);

  xdotool("key Tab space");
  EXPECT_TRUE(wait_for([&] {
    return log_has("ERRORE: Nessun programma riceve su " + loopback(closed) + " (porta chiusa).");
  })) << ::testing::PrintToString(log_lines());
  EXPECT_TRUE(log_has("Messaggi di test inviati a " + loopback(main.port()) + ", " +
                      loopback(backup.port()) + ", " + loopback(pd->port()) + "."));
  const Messages pair{testing::NEXT_1, {"/slide/prev", "i", {1}}};
  EXPECT_EQ(testing::receive_count(main, 2), pair);
  EXPECT_EQ(testing::receive_count(backup, 2), pair);

  focused.take_focus();
  testing::close_and_expect_clean_exit(*program);
}

}  // namespace
}  // namespace quarnel
