// Runs on a private Xvfb (see run_with_xvfb.sh): keys come from XTest, as from a real keyboard.
#include "core/keys/x11/x11_key_hook.h"

#include <gtest/gtest.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <cstdlib>
#include <thread>
#include <vector>

#include "core/key_listener.h"
#include "tests/support/focused_window.h"
#include "tests/support/log_recorder.h"
#include "tests/support/osc_receiver.h"
#include "tests/support/running_hook.h"
#include "tests/support/settings_for.h"
#include "tests/support/temp_dir.h"

namespace quarnel {
namespace {

using namespace std::chrono_literals;

void press(const char* xdotool_key) {
  ASSERT_EQ(std::system((std::string("xdotool key ") + xdotool_key).c_str()), 0) << xdotool_key;
}

// The real hook, running and recording, and known to be listening.
class RunningHook {
 public:
  RunningHook() {
    // The hook selects its events on its own thread: it is listening once it hears a Shift.
    Display* display = XOpenDisplay(nullptr);
    const KeyCode shift = XKeysymToKeycode(display, XK_Shift_L);
    for (int tries = 0; tries < 100 && wait_for(1, 50ms).empty(); ++tries) {
      XTestFakeKeyEvent(display, shift, True, 0);
      XTestFakeKeyEvent(display, shift, False, 0);
      XSync(display, False);
    }
    XCloseDisplay(display);
    wait_for(100, 100ms);  // drops the Shift presses still on their way
  }

  std::vector<Key> wait_for(std::size_t count, std::chrono::milliseconds timeout = 3s) {
    return running_.wait_for(count, timeout);
  }

 private:
  X11KeyHook hook_;
  testing::RunningHook running_{hook_};
};

TEST(X11KeyHook, EachSelectableKeyIsReportedAsItselfAndOthersAsOther) {
  RunningHook hook;
  struct {
    const char* xdotool_name;
    Key key;
  } cases[] = {{"Right", Key::right},    {"Left", Key::left},   {"Next", Key::page_down},
               {"Prior", Key::page_up},  {"space", Key::space}, {"a", Key::other},
               {"KP_Right", Key::other}, {"shift", Key::other}};
  for (const auto& [name, key] : cases) {
    press(name);
    EXPECT_EQ(hook.wait_for(1), std::vector{key}) << name;
  }
  // Every name the file can hold reaches the backend's key and comes back as the same name.
  for (const auto& [name, key] : key_map) {
    ASSERT_EQ(key_for_name(name), key);
    EXPECT_NE(keysym_for(key), 0u) << name;
  }
}

TEST(X11KeyHook, FollowsChangesOfTheKeyboardMap) {
  Display* display = XOpenDisplay(nullptr);
  ASSERT_TRUE(display);
  RunningHook hook;
  const KeyCode spare = XKeysymToKeycode(display, XK_a);
  KeySym original = XkbKeycodeToKeysym(display, spare, 0, 0);
  KeySym right = XK_Right;
  XChangeKeyboardMapping(display, spare, 1, &right, 1);
  XSync(display, False);
  std::this_thread::sleep_for(200ms);

  XTestFakeKeyEvent(display, spare, True, 0);
  XTestFakeKeyEvent(display, spare, False, 0);
  XSync(display, False);
  EXPECT_EQ(hook.wait_for(1), std::vector{Key::right});

  XChangeKeyboardMapping(display, spare, 1, &original, 1);
  XSync(display, False);
  std::this_thread::sleep_for(200ms);
  XTestFakeKeyEvent(display, spare, True, 0);
  XTestFakeKeyEvent(display, spare, False, 0);
  XSync(display, False);
  EXPECT_EQ(hook.wait_for(1), std::vector{Key::other});
  XCloseDisplay(display);
}

TEST(X11KeyHook, ConfiguredKeyFiresThePulseAndStillReachesTheFocusedClient) {
  testing::TempWorkDir dir;
  testing::UDPReceiver receiver;
  const Config cfg = testing::save_settings_for(receiver);

  testing::FocusedWindow focused;
  testing::LogRecorder log;
  KeyListener listener(log.log(), std::make_unique<X11KeyHook>());
  listener.start(cfg);
  log.wait_for(1);
  std::this_thread::sleep_for(500ms);

  const auto pressed = std::chrono::system_clock::now();
  press("Right");
  auto one = receiver.receive(2s);
  auto zero = receiver.receive(2s);
  ASSERT_TRUE(one && zero);
  std::printf("press to datagram, xdotool start-up included: %.2f ms\n",
              std::chrono::duration<double, std::milli>(one->arrived - pressed).count());
  EXPECT_EQ(testing::decode(*one), (testing::OSCMessage{"/slide/next", "i", {1}}));
  EXPECT_EQ(testing::decode(*zero), (testing::OSCMessage{"/slide/next", "i", {0}}));

  press("a");
  press("Left");
  EXPECT_EQ(
      testing::receive_all(receiver),
      (std::vector<testing::OSCMessage>{{"/slide/prev", "i", {1}}, {"/slide/prev", "i", {0}}}));
  EXPECT_EQ(focused.keys_received(), (std::vector<KeySym>{XK_Right, XK_a, XK_Left}));
  listener.stop();
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1].text, "Invio NEXT");
  EXPECT_EQ(lines[2].text, "Invio PREV");
}

TEST(X11KeyHook, WithoutADisplayRunSaysWhy) {
  const std::string saved = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
  for (const char* display : {"", ":99999"}) {
    setenv("DISPLAY", display, 1);
    X11KeyHook hook;
    try {
      hook.run([](Key) {});
      ADD_FAILURE() << "run returned for DISPLAY=" << display;
    } catch (const HookError& e) {
      EXPECT_NE(std::string(e.what()).find("display X"), std::string::npos) << e.what();
    }
  }
  setenv("DISPLAY", saved.c_str(), 1);
}

}  // namespace
}  // namespace quarnel
