// The built program under a real X server, driven as a user drives it: keys through XTest
// (xdotool), datagrams to a receiver on loopback, the window closed with WM_DELETE_WINDOW.
#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

#include "core/settings/config.h"
#include "tests/e2e/running_program.h"
#include "tests/support/focused_window.h"
#include "tests/support/listening.h"
#include "tests/support/osc_receiver.h"
#include "tests/support/settings_for.h"
#include "tests/support/temp_dir.h"

namespace quarnel {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::OSCMessage;
using testing::read_text;

using testing::Messages;
using testing::NEXT_0;
using testing::NEXT_1;
using testing::PREV_0;
using testing::PREV_1;

void xdotool(const std::string& arguments) {
  ASSERT_EQ(std::system(("xdotool " + arguments).c_str()), 0) << arguments;
}

bool file_has_the_defaults() { return read_text(CONFIG_FILE) == config_text(DEFAULT_CONFIG); }

class ProgramTest : public ::testing::Test {
 protected:
  // Settings aimed at the test's receiver, then the program started on them.
  void start(const testing::SettingsEdit& edit = {}) {
    testing::save_settings_for(receiver, edit);
    start_as_is();
  }

  void start_as_is() {
    program.emplace(dir.path());
    ASSERT_NE(program->wait_for_window(), 0u);
    focused.take_focus();
    ASSERT_TRUE(program->wait_until_listening()) << "the program's hook never listened";
  }

  void close_and_expect_clean_exit() { testing::close_and_expect_clean_exit(*program); }

  testing::TempWorkDir dir;
  testing::UDPReceiver receiver;
  testing::FocusedWindow focused;
  std::optional<testing::RunningProgram> program;
};

TEST_F(ProgramTest, FreshStartCreatesTheDefaultFileAndPulsesWhileAnotherClientHasTheFocus) {
  std::optional<testing::UDPReceiver> default_port;
  try {
    default_port.emplace(9000);
  } catch (const std::exception&) {
    GTEST_SKIP() << "port 9000 is taken on this machine";
  }
  start_as_is();
  EXPECT_EQ(read_text(CONFIG_FILE), config_text(DEFAULT_CONFIG));

  xdotool("key Right");
  xdotool("key a");
  xdotool("key Left");
  EXPECT_EQ(testing::receive_count(*default_port, 4), (Messages{NEXT_1, NEXT_0, PREV_1, PREV_0}));
  EXPECT_EQ(focused.keys_received(), (std::vector<KeySym>{XK_Right, XK_a, XK_Left}));
  close_and_expect_clean_exit();
}

TEST_F(ProgramTest, ToggleModeSendsTheOneAlone) {
  start([](Config& c) { c["toggle_mode"] = true; });
  xdotool("key Right");
  xdotool("key Left");
  EXPECT_EQ(testing::receive_count(receiver, 2), (Messages{NEXT_1, PREV_1}));
  close_and_expect_clean_exit();
}

// The file gone, a press still goes out with the settings in effect; the window makes the file
// again from the defaults once it has stayed missing, and the presses after that use them.
TEST_F(ProgramTest, DeletedFileCostsNoCueAndIsMadeAgainByTheWindow) {
  start();
  std::filesystem::remove(CONFIG_FILE);
  xdotool("key Right");
  EXPECT_EQ(testing::receive_count(receiver, 2), (Messages{NEXT_1, NEXT_0}));
  EXPECT_TRUE(eventually(file_has_the_defaults)) << read_text(CONFIG_FILE);
  close_and_expect_clean_exit();
}

TEST_F(ProgramTest, ClosingInTheMiddleOfAPulseStillSendsItsZeroAndEndsPromptly) {
  start();
  xdotool("key Right");
  ASSERT_TRUE(
      receiver.receive(testing::MESSAGE_DEADLINE));  // the 1 is out; the 0 is due 50 ms later
  program->request_close();
  EXPECT_EQ(program->wait_exit(testing::CLOSE_LIMIT), 0);
  auto zero = receiver.receive(0ms);
  ASSERT_TRUE(zero);
  EXPECT_EQ(testing::decode(*zero), NEXT_0);
}

TEST_F(ProgramTest, PortAppliedInTheWindowCountsFromTheVeryNextPress) {
  start();
  testing::UDPReceiver moved;
  // The window takes the focus before the keys below reach it: the X server hands it the
  // focus event ahead of them.
  XSetInputFocus(program->display(), program->wait_for_window(), RevertToParent, CurrentTime);
  XSync(program->display(), False);

  // The first field has the focus; the port is the next one, "Applica" seven further down.
  xdotool("key Tab ctrl+a");
  xdotool("type " + std::to_string(moved.port()));
  xdotool("key Tab Tab Tab Tab Tab Tab Tab space");
  EXPECT_TRUE(eventually([&] { return load_config()["port"] == moved.port(); }))
      << read_text(CONFIG_FILE);

  focused.take_focus();
  // Presses into the program's own window are no cue: its answer shows it has seen the focus go.
  ASSERT_TRUE(testing::ping_window(program->wait_for_window(), 2s));
  xdotool("key Right");
  EXPECT_EQ(testing::receive_count(moved, 2), (Messages{NEXT_1, NEXT_0}));
  EXPECT_TRUE(testing::receive_arrived(receiver).empty());
  close_and_expect_clean_exit();
}

// Arrivals until `quiet` passes without one.
std::vector<testing::Datagram> receive_datagrams(testing::UDPReceiver& receiver,
                                                 std::chrono::milliseconds quiet = 300ms) {
  std::vector<testing::Datagram> datagrams;
  while (auto datagram = receiver.receive(quiet)) datagrams.push_back(*datagram);
  return datagrams;
}

// Whether the datagrams are whole NEXT pulses, 1 then 0, one after another.
bool alternates(const std::vector<testing::Datagram>& datagrams) {
  if (datagrams.size() % 2 != 0) return false;
  for (std::size_t i = 0; i < datagrams.size(); ++i)
    if (testing::decode(datagrams[i]) != (i % 2 ? NEXT_0 : NEXT_1)) return false;
  return true;
}

TEST_F(ProgramTest, TwentyPressesTwentyFiveMillisecondsApartGiveTwentyPulsesNoneLate) {
  start();
  Display* display = testing::open_test_display();
  std::chrono::system_clock::time_point last_key;
  for (int i = 0; i < 20; ++i) {
    if (i > 0) std::this_thread::sleep_for(25ms);
    last_key = std::chrono::system_clock::now();
    testing::press_key(display, XK_Right);
  }
  XCloseDisplay(display);
  const auto datagrams = receive_datagrams(receiver);
  ASSERT_EQ(datagrams.size(), 40u);
  EXPECT_TRUE(alternates(datagrams));
  // Behind a 50 ms pulse each, the last 1 would leave about 440 ms after the last key.
  EXPECT_LT(datagrams[38].arrived - last_key, 30ms);
  close_and_expect_clean_exit();
}

// A clicker sends plain keys; with a modifier held the key means something else to the slide
// show (Shift+Right jumps ten slides in pdfpc, moves none in zathura), so no cue.
TEST_F(ProgramTest, ModifiedKeysAreNoCueLocksAreNoModifiers) {
  start();
  // Keys are handled in order: only the pulses of the plain presses arrive.
  xdotool("key ctrl+Right alt+Left ctrl+alt+Right shift+Right super+Left shift+space");
  xdotool("key Caps_Lock Right Caps_Lock");
  EXPECT_EQ(testing::receive_count(receiver, 2), (Messages{NEXT_1, NEXT_0}));
  close_and_expect_clean_exit();
}

struct OddFile {
  const char* name;
  std::function<void()> put;  // puts it in the settings file's place

  friend void PrintTo(const OddFile& c, std::ostream* out) { *out << c.name; }
};

class OddFileInPlace : public ProgramTest, public ::testing::WithParamInterface<OddFile> {};

// Whatever stands in the file's place, the window's looks at it fail at once instead of holding
// the window (and with it Apply and the close) on a read that never ends; the presses never
// look at it. The window's line is checked in its own suite.
TEST_P(OddFileInPlace, TheWindowKeepsAnsweringAndStillCloses) {
  start();
  std::filesystem::remove(CONFIG_FILE);
  GetParam().put();
  // The window looks at once, and again once the file has stayed so for a while: it answers
  // throughout, each time within the second a window manager waits.
  const auto looked_long_enough = std::chrono::steady_clock::now() + 1s;
  while (std::chrono::steady_clock::now() < looked_long_enough)
    ASSERT_TRUE(testing::ping_window(program->wait_for_window(), 1s));
  close_and_expect_clean_exit();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OddFileInPlace,
    ::testing::Values(OddFile{"fifo", [] { ASSERT_EQ(::mkfifo(CONFIG_FILE, 0644), 0); }},
                      OddFile{"device",
                              [] { std::filesystem::create_symlink("/dev/zero", CONFIG_FILE); }},
                      OddFile{"oversize",
                              [] {
                                testing::write_text(CONFIG_FILE, "{}");
                                std::filesystem::resize_file(CONFIG_FILE, 200 << 20);
                              }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ProgramWithoutDisplay, SaysWhyInItalianAndExitsWithAnError) {
  testing::TempWorkDir dir;
  testing::ChildProcess program({OSC_QUARNEL_BINARY}, dir.path(), dir.path() / "console.txt",
                                {"DISPLAY", "WAYLAND_DISPLAY"});
  EXPECT_EQ(program.wait_exit(10s), 1);
  const std::string console = read_text("console.txt");
  EXPECT_NE(console.find("impossibile avviare l'interfaccia grafica"), std::string::npos)
      << console;
  EXPECT_NE(console.find("dipendenze"), std::string::npos) << console;
#ifdef NDEBUG
  EXPECT_EQ(std::count(console.begin(), console.end(), '\n'), 1) << console;  // Qt's own kept quiet
#endif
}

}  // namespace
}  // namespace quarnel
