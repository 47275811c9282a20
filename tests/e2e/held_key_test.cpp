// A key held as a presenter holds it: the X server repeats it, the slide show in front moves at
// each repeat, and the cue must follow press for press, at the rates desktops use, on a busy
// machine, across a stalled server, and in a real presentation program.
#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <thread>

#include "tests/e2e/running_program.h"
#include "tests/support/busy_loops.h"
#include "tests/support/child_process.h"
#include "tests/support/focused_window.h"
#include "tests/support/listening.h"
#include "tests/support/osc_receiver.h"
#include "tests/support/repeat_rate.h"
#include "tests/support/settings_for.h"
#include "tests/support/temp_dir.h"

// After GoogleTest, whose names the X headers' macros (None, Bool) would break.
#include <X11/extensions/XTest.h>

namespace quarnel {
namespace {

using namespace std::chrono_literals;
using testing::Datagram;
using testing::Messages;

// `count` whole NEXT pulses, one after another.
Messages next_pulses(std::size_t count) {
  Messages pulses;
  for (std::size_t i = 0; i < count; ++i) {
    pulses.push_back(testing::NEXT_1);
    pulses.push_back(testing::NEXT_0);
  }
  return pulses;
}

// The program running on settings for the test's receiver, and the key held on the X server.
class HeldKeyTest : public ::testing::Test {
 protected:
  // Starts the program with `next_key` for NEXT, once the presentation window is up.
  void start(const char* next_key = "right") {
    testing::save_settings_for(receiver, [&](Config& cfg) { cfg["next_key"] = next_key; });
    program.emplace(dir.path());
    ASSERT_NE(program->wait_for_window(), 0u);
  }

  // Holds Right Arrow down for `hold`, with `midway` done halfway through; then what the
  // receiver got, once it has gone quiet.
  std::vector<Datagram> hold_right(std::chrono::milliseconds hold,
                                   const std::function<void()>& midway = {}) {
    testing::DatagramCollector collected(receiver);
    Display* display = program->display();
    const KeyCode right = XKeysymToKeycode(display, XK_Right);
    XTestFakeKeyEvent(display, right, True, 0);
    XSync(display, False);
    std::this_thread::sleep_for(hold / 2);
    if (midway) midway();
    std::this_thread::sleep_for(hold / 2);
    XTestFakeKeyEvent(display, right, False, 0);
    XSync(display, False);
    return collected.when_quiet();
  }

  testing::TempWorkDir dir;
  testing::UDPReceiver receiver;
  std::optional<testing::RunningProgram> program;
};

// A client in front that counts the presses it gets, as the slide show moves by them.
class HeldKeyInFront : public HeldKeyTest {
 protected:
  void SetUp() override {
    start();
    focused.take_focus();
    ASSERT_TRUE(program->wait_until_listening()) << "the program's hook never listened";
  }

  // The presses of Right Arrow the client got since the last call; fails on any other key.
  std::size_t presses_in_front() {
    const std::vector<KeySym> keys = focused.keys_received();
    EXPECT_EQ(keys, std::vector<KeySym>(keys.size(), XK_Right));
    return keys.size();
  }

  testing::FocusedWindow focused;
};

struct Hold {
  unsigned delay_ms;
  unsigned per_second;
  bool busy;  // one busy loop per core, started by the test

  friend void PrintTo(const Hold& hold, std::ostream* out) {
    *out << hold.delay_ms << "/" << hold.per_second << (hold.busy ? " busy" : " quiet");
  }
};

class HeldKeyAtRate : public HeldKeyInFront, public ::testing::WithParamInterface<Hold> {};

// As `xset r rate DELAY RATE` sets them: X's default, and the usual desktop settings.
TEST_P(HeldKeyAtRate, GivesOnePulsePerPressTheClientInFrontGot) {
  const Hold& hold = GetParam();
  const testing::RepeatRate rate(hold.delay_ms, hold.per_second);
  std::optional<testing::BusyLoops> busy;
  if (hold.busy) busy.emplace(std::thread::hardware_concurrency());
  const std::vector<Datagram> datagrams = hold_right(8s);
  busy.reset();

  const std::size_t presses = presses_in_front();
  EXPECT_GT(presses, 8 * hold.per_second * 3 / 4) << "the server did not repeat the key";
  EXPECT_EQ(testing::decode(datagrams), next_pulses(presses));
}

INSTANTIATE_TEST_SUITE_P(Rates, HeldKeyAtRate,
                         ::testing::Values(Hold{300, 25, false}, Hold{500, 33, false},
                                           Hold{660, 25, false}, Hold{300, 25, true},
                                           Hold{500, 33, true}, Hold{660, 25, true}),
                         [](const auto& info) {
                           const Hold& hold = info.param;
                           return std::to_string(hold.delay_ms) + "_" +
                                  std::to_string(hold.per_second) + (hold.busy ? "_busy" : "");
                         });

// The server stops for 200 ms in the middle of a hold (a page-in, a swap storm): it makes one
// late repeat afterwards, not one for each interval it missed, and the cues do the same.
TEST_F(HeldKeyInFront, AServerStalledMidHoldGetsNoBurstOfCues) {
  const testing::RepeatRate rate(500, 33);
  const pid_t server = testing::x_server_pid(program->display());
  ASSERT_GT(server, 0) << "the X server's process is not known";
  const std::vector<Datagram> datagrams = hold_right(4s, [&] {
    ::kill(server, SIGSTOP);
    std::this_thread::sleep_for(200ms);
    ::kill(server, SIGCONT);
  });

  EXPECT_EQ(testing::decode(datagrams), next_pulses(presses_in_front()));
  // The ones come no closer together than the server's repeats: a catch-up burst would send
  // several within a millisecond.
  std::optional<std::chrono::system_clock::time_point> last_one;
  for (const Datagram& datagram : datagrams) {
    if (testing::decode(datagram) != testing::NEXT_1) continue;
    if (last_one) {
      EXPECT_GT(datagram.arrived - *last_one, 10ms) << "a burst of cues";
    }
    last_one = datagram.arrived;
  }
}

// A deck of `pages` empty pages, as PDF.
void write_deck(const std::filesystem::path& path, int pages) {
  std::vector<std::string> objects{"<< /Type /Catalog /Pages 2 0 R >>", ""};
  std::string kids;
  for (int page = 0; page < pages; ++page) {
    kids += std::to_string(3 + page) + " 0 R ";
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 320 240] >>");
  }
  objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>";
  std::string pdf = "%PDF-1.4\n";
  std::string table = "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (std::size_t i = 0; i < objects.size(); ++i) {
    char entry[21];
    std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", pdf.size());
    table += entry;
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t table_at = pdf.size();
  pdf += table + "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
         " /Root 1 0 R >>\nstartxref\n" + std::to_string(table_at) + "\n%%EOF\n";
  std::ofstream(path, std::ios::binary) << pdf;
}

// The page zathura shows, from its window title ("deck.pdf [4 (4/300)]"); none without one.
std::optional<int> page_shown(Display* display, Window window) {
  static const std::regex page(R"(\((\d+)/\d+\)\]$)");
  std::smatch found;
  const std::string title = testing::window_title(display, window);
  if (!std::regex_search(title, found, page)) return std::nullopt;
  return std::stoi(found[1]);
}

// The real thing: zathura in presentation mode, one page per press of Right Arrow. Its title
// shows the page, so the pages it moved are counted against the cues.
TEST_F(HeldKeyTest, ZathuraMovesOnePagePerCue) {
  const testing::RepeatRate rate(500, 33);
  start();
  write_deck(dir.path() / "deck.pdf", 300);
  testing::write_text(dir.path() / "zathurarc", "set window-title-page true\n");
  testing::ChildProcess zathura({"zathura", "--mode=presentation", "--config-dir=.", "--data-dir=.",
                                 "--cache-dir=.", "deck.pdf"},
                                dir.path(), dir.path() / "zathura.txt",
                                {"HOME=" + dir.path().string()});
  Display* display = program->display();
  const Window window = testing::wait_for_window_of(display, zathura.pid(), 20s);
  ASSERT_NE(window, 0u) << "zathura showed no window: " << testing::read_text("zathura.txt");
  ASSERT_TRUE(testing::eventually([&] { return page_shown(display, window) == 1; }))
      << testing::window_title(display, window);
  XSetInputFocus(display, window, RevertToParent, CurrentTime);
  XSync(display, False);
  ASSERT_TRUE(program->wait_until_listening()) << "the program's hook never listened";

  const std::vector<Datagram> datagrams = hold_right(5s);
  // Shown once the title has stopped changing.
  std::optional<int> page = page_shown(display, window), before;
  while (page != before && page) {
    before = page;
    std::this_thread::sleep_for(500ms);
    page = page_shown(display, window);
  }
  ASSERT_TRUE(page) << testing::window_title(display, window);
  EXPECT_GT(*page, 100) << "zathura did not move at each repeat";
  EXPECT_EQ(testing::decode(datagrams), next_pulses(static_cast<std::size_t>(*page - 1)));
}

}  // namespace
}  // namespace quarnel
