// A key typed into the program's own window goes to its form, not to the slide show, and fires
// nothing. Where a key goes is the X server's decision at the moment it delivers the key: the
// cue follows that decision, also when the focus moves in the same breath as the key, and while
// a list or menu of the program is open over its window.
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "tests/e2e/running_program.h"
#include "tests/support/busy_loops.h"
#include "tests/support/focused_window.h"
#include "tests/support/listening.h"
#include "tests/support/osc_receiver.h"
#include "tests/support/settings_for.h"
#include "tests/support/temp_dir.h"

namespace quarnel {
namespace {

using namespace std::chrono_literals;
using testing::Messages;
using testing::NEXT_0;
using testing::NEXT_1;

void xdotool(const std::string& arguments) {
  ASSERT_EQ(std::system(("xdotool " + arguments).c_str()), 0) << arguments;
}

class FocusTest : public ::testing::Test {
 protected:
  // The program on settings for the test's receiver, NEXT on `next_key`; the slide show's
  // stand-in in front.
  void start(const char* next_key) {
    testing::save_settings_for(receiver, [&](Config& cfg) { cfg["next_key"] = next_key; });
    program.emplace(dir.path());
    window = program->wait_for_window();
    ASSERT_NE(window, 0u);
    focused.take_focus();
    ASSERT_TRUE(program->wait_until_listening()) << "the program's hook never listened";
  }

  testing::TempWorkDir dir;
  testing::UDPReceiver receiver;
  testing::FocusedWindow focused;
  std::optional<testing::RunningProgram> program;
  Window window = 0;
};

// One xdotool command moves the focus and sends the key: on a busy machine the key reaches the
// hook long before the window could hear of the focus on its own.
TEST_F(FocusTest, AKeyRightAfterAFocusChangeFiresByWhereTheServerSentIt) {
  start("page_down");
  const testing::BusyLoops busy(std::thread::hardware_concurrency());
  for (int i = 0; i < 20; ++i) {
    xdotool("windowfocus " + std::to_string(window) + " key Next");  // into the form: nothing
    const auto switched = std::chrono::system_clock::now();
    xdotool("windowfocus " + std::to_string(focused.window()) + " key Next");  // its cue
    // Keys are handled in order: the pulse of the second key comes after anything the first
    // sent, which would have left before the second command started.
    const auto datagrams = testing::receive_datagrams(receiver, 2);
    EXPECT_EQ(testing::decode(datagrams), (Messages{NEXT_1, NEXT_0})) << "switch " << i;
    if (!datagrams.empty()) {
      EXPECT_GT(datagrams.front().arrived, switched) << "the key into the form fired, switch " << i;
    }
  }
  EXPECT_EQ(focused.keys_received(), std::vector<KeySym>(20, XK_Next));
  EXPECT_TRUE(testing::DatagramCollector(receiver).when_quiet().empty());
}

// A combo box's list and a context menu grab the keyboard: the window's focus moves nowhere,
// and keys typed into them are the program's own.
TEST_F(FocusTest, KeysIntoAnOpenListOrMenuOfTheProgramFireNothing) {
  start("right");
  // A list or menu is a window of its own over the program's, and takes the keyboard.
  const auto popup_open = [&] {
    return testing::mapped_windows_of(program->display(), program->pid()).size() > 1;
  };
  // The window answers a ping from its event loop: by then it has taken in what came before.
  const auto settled = [&] { return testing::ping_window(window, 10s).has_value(); };
  xdotool("windowfocus --sync " + std::to_string(window));
  ASSERT_TRUE(settled());
  // The first field has the focus: its context menu, then the list of the NEXT key, five fields
  // further.
  xdotool("key Menu");
  ASSERT_TRUE(testing::eventually(popup_open)) << "no menu opened";
  xdotool("key Right Left Down Escape");
  ASSERT_TRUE(testing::eventually([&] { return !popup_open(); }));
  ASSERT_TRUE(settled());
  xdotool("key Tab Tab Tab Tab Tab F4");
  ASSERT_TRUE(testing::eventually(popup_open)) << "no list opened";
  xdotool("key Right Left Next Prior Escape");
  ASSERT_TRUE(testing::eventually([&] { return !popup_open(); }));
  ASSERT_TRUE(settled());
  xdotool("key Right");  // into the form, the popups gone

  focused.take_focus();
  xdotool("key Right");
  // Keys are handled in order: nothing came before this key's pulse.
  EXPECT_EQ(testing::receive_count(receiver, 2), (Messages{NEXT_1, NEXT_0}));
}

}  // namespace
}  // namespace quarnel
