// Runs on a private Xvfb (see run_with_xvfb.sh): keys come from XTest, as from a real keyboard.
#include "core/keys/x11/own_window_focus.h"
#include "core/keys/x11/x11_key_hook.h"
#include "core/keys/x11/x_key_map.h"

#include <gtest/gtest.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <future>
#include <map>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "core/net/osc_sender.h"
#include "core/press/key_listener.h"
#include "tests/support/focused_window.h"
#include "tests/support/log_recorder.h"
#include "tests/support/osc_receiver.h"
#include "tests/support/private_x_server.h"
#include "tests/support/repeat_rate.h"
#include "tests/support/running_hook.h"
#include "tests/support/scoped_env.h"
#include "tests/support/settings_for.h"
#include "tests/support/temp_dir.h"
#include "tests/support/x_process.h"

namespace quarnel {
namespace {

using namespace std::chrono_literals;

void press(const char* xdotool_key) {
  ASSERT_EQ(std::system((std::string("xdotool key ") + xdotool_key).c_str()), 0) << xdotool_key;
}

// The real hook, running and recording, and known to be listening.
class RunningHook {
 public:
  // `own_window`: the window the hook takes for the program's own.
  explicit RunningHook(Window own_window = 0) {
    hook_.set_own_window(own_window);
    hook_.set_on_listening([this] { listening_.set_value(); });
    running_.emplace(hook_);
    // From then on every key is in the hook's stream.
    EXPECT_EQ(listening_.get_future().wait_for(30s), std::future_status::ready)
        << "the hook never listened";
  }

  std::vector<Key> wait_for(std::size_t count, std::chrono::milliseconds timeout = 3s) {
    return running_->wait_for(count, timeout);
  }

  std::vector<Press> wait_for_presses(std::size_t count, std::chrono::milliseconds timeout = 3s) {
    return running_->wait_for_presses(count, timeout);
  }

 private:
  X11KeyHook hook_;
  std::promise<void> listening_;
  std::optional<testing::RunningHook> running_;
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
  for (const KeyOption& option : KEY_OPTIONS) {
    ASSERT_EQ(key_map(option.name), option.key);
    EXPECT_NE(keysym_for(option.key), 0u) << option.name;
  }
}

TEST(X11KeyHook, ModifiersHeldMakeAPressModifiedLocksDoNotAndTheTimeIsTheKeys) {
  RunningHook hook;
  struct {
    const char* xdotool_keys;
    bool modified;
  } cases[] = {{"Right", false},
               {"shift+Right", true},
               {"ctrl+Right", true},
               {"alt+Right", true},
               {"super+Right", true},
               {"ISO_Level3_Shift+Right", true},  // AltGr
               {"ctrl+shift+Left", true},
               {"Caps_Lock Right Caps_Lock", false},
               {"Num_Lock Right Num_Lock", false}};
  for (const auto& [keys, modified] : cases) {
    const auto before = std::chrono::steady_clock::now();
    press(keys);
    const auto after = std::chrono::steady_clock::now();
    std::vector<Press> presses;
    for (const Press& press : hook.wait_for_presses(100, 300ms))
      if (press.key != Key::other) presses.push_back(press);
    ASSERT_EQ(presses.size(), 1u) << keys;
    EXPECT_EQ(presses[0].modifier_held, modified) << keys;
    // On the server's clock, mapped to ours: between the start of xdotool and its end.
    EXPECT_GT(presses[0].time, before - 50ms) << keys;
    EXPECT_LT(presses[0].time, after + 50ms) << keys;
  }
}

// The server repeats a held key, and the focused client gets each repeat as a press: so many
// presses, so many cues, or the cue and the slide part.
TEST(X11KeyHook, AHeldKeyGivesExactlyThePressesTheFocusedClientGets) {
  Display* display = testing::open_test_display();
  const testing::RepeatRate rate(300, 25);
  testing::FocusedWindow focused;
  RunningHook hook;
  focused.keys_received();

  const KeyCode right = XKeysymToKeycode(display, XK_Right);
  XTestFakeKeyEvent(display, right, True, 0);
  XSync(display, False);
  std::this_thread::sleep_for(1500ms);  // held, as a presenter holds it
  XTestFakeKeyEvent(display, right, False, 0);
  XSync(display, False);

  const std::vector<Key> heard = hook.wait_for(1000, 500ms);
  const auto client_got = focused.keys_received();
  ASSERT_GT(client_got.size(), 20u) << "the server did not repeat the key";
  EXPECT_EQ(heard, std::vector<Key>(client_got.size(), Key::right));
  XCloseDisplay(display);
}

// The server sends a key where its focus is when it delivers the key, or to the window of a
// keyboard grab: the hook follows both in the same stream as the keys, so a focus change or a
// grab made just before a key counts for that key. A grab by the program's own client (a list or
// menu popping up) keeps the keys the program's; another client's grab (a launcher) takes them
// from the window to that client, and each such grab is told from the next.
TEST(X11KeyHook, EachPressTellsWhereItWentByTheFocusAndTheGrabOfItsMoment) {
  testing::FocusedWindow own, other;
  own.take_focus();  // before the hook starts: its first press knows it too
  RunningHook hook(own.window());
  Display* display = testing::open_test_display();  // another client, which types the keys
  Display* program = own.display();
  const Window root = DefaultRootWindow(display);
  const auto popup = [&](Display* client, long events) {
    const Window window = XCreateSimpleWindow(client, root, 0, 0, 10, 10, 0, 0, 0);
    XSelectInput(client, window, events);
    XMapWindow(client, window);
    XSync(client, False);
    return window;
  };
  // The program's list asks for its focus events, as a toolkit's windows do; of the other
  // client's, one does and one does not.
  const Window list = popup(program, FocusChangeMask);
  const Window launcher = popup(display, KeyPressMask | FocusChangeMask);
  const Window silent = popup(display, NoEventMask);

  struct Expected {
    bool into_own;
    int grab;  // 0: none; else which of the other client's grabs took the key
  };
  std::vector<Expected> expected;
  // Focus changes and keys go through one connection, in this order; a grab or an ungrab
  // through another waits for what went before, and the grab's reply says it is on.
  const auto right = [&](bool into_own, int grab = 0) {
    testing::press_key(display, XK_Right);
    expected.push_back({into_own, grab});
  };
  const auto focus = [&](Window window) {
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
  };
  const auto grab = [&](Display* client, Window window) {
    XSync(display, False);
    EXPECT_EQ(XGrabKeyboard(client, window, False, GrabModeAsync, GrabModeAsync, CurrentTime),
              GrabSuccess);
  };
  const auto ungrab = [&](Display* client) {
    XSync(display, False);
    XUngrabKeyboard(client, CurrentTime);
    XSync(client, False);
  };

  right(true);
  focus(other.window());
  right(false);
  focus(own.window());
  right(true);
  grab(program, list);  // the program's list, open over its window
  right(true);
  right(true);
  ungrab(program);
  right(true);
  grab(display, silent);  // a launcher that hears nothing of its focus
  right(false, 1);
  right(false, 1);
  ungrab(display);
  right(true);
  grab(display, launcher);
  right(false, 2);
  ungrab(display);
  grab(display, root);
  right(false, 3);
  ungrab(display);
  right(true);
  // While another window has the focus, a grab may be that program's own (the slides in a
  // remote-desktop viewer): its keys stay that window's.
  focus(other.window());
  grab(display, launcher);
  right(false);
  ungrab(display);
  // The program's menu over another window's focus is the program's.
  grab(program, list);
  right(true);
  ungrab(program);
  right(false);
  // A focus event another client sends moves no focus.
  XEvent sent{};
  sent.xfocus = {FocusIn, 0, True, display, own.window(), NotifyNormal, NotifyNonlinear};
  XSendEvent(display, own.window(), False, FocusChangeMask, &sent);
  right(false);
  XSync(display, False);

  const std::vector<Press> presses = hook.wait_for_presses(expected.size());
  ASSERT_EQ(presses.size(), expected.size());
  std::map<int, std::uint32_t> grab_numbers;
  std::set<std::uint32_t> numbers_seen;
  for (std::size_t i = 0; i < presses.size(); ++i) {
    EXPECT_EQ(presses[i].into_own_window, expected[i].into_own) << "press " << i;
    if (expected[i].grab == 0) {
      EXPECT_EQ(presses[i].foreign_grab, 0u) << "press " << i;
      continue;
    }
    EXPECT_NE(presses[i].foreign_grab, 0u) << "press " << i;
    const auto [number, first] =
        grab_numbers.try_emplace(expected[i].grab, presses[i].foreign_grab);
    if (first)
      EXPECT_TRUE(numbers_seen.insert(presses[i].foreign_grab).second)
          << "press " << i << ": a new grab with an earlier grab's number";
    else
      EXPECT_EQ(presses[i].foreign_grab, number->second)
          << "press " << i << ": one grab, two numbers";
  }
  for (Window window : {launcher, silent}) XDestroyWindow(display, window);
  XDestroyWindow(program, list);
  XCloseDisplay(display);
}

// The rule for the details that the test above does not meet: focus moved within the window,
// the pointer's focus (the root window has the focus, the pointer is in the window), a focus
// that moves while a grab is on, a grab that ends where the focus is.
TEST(OwnWindowFocus, FollowsWhereTheKeysGo) {
  constexpr std::uint32_t MASK = 0x1fffff;
  constexpr std::uint32_t OWN = 0x0400005, OWN_LIST = 0x0400123, OTHER = 0x0600007, ROOT = 0x3c5;
  using Keys = OwnWindowFocus::Keys;
  struct {
    const char* what;
    bool had_focus;
    std::vector<FocusEvent> events;
    Keys keys;
  } cases[] = {
      {"focus in", false, {{OWN, true, NotifyNonlinear, NotifyNormal}}, Keys::own_window},
      {"focus out", true, {{OWN, false, NotifyNonlinear, NotifyNormal}}, Keys::elsewhere},
      {"out to a window inside",
       true,
       {{OWN, false, NotifyInferior, NotifyNormal}},
       Keys::own_window},
      {"in from a window inside",
       true,
       {{OWN, true, NotifyInferior, NotifyNormal}},
       Keys::own_window},
      {"in to a window inside",
       false,
       {{OWN, true, NotifyVirtual, NotifyNormal}},
       Keys::own_window},
      {"out from a window inside",
       true,
       {{OWN, false, NotifyNonlinearVirtual, NotifyNormal}},
       Keys::elsewhere},
      {"the pointer's focus in",
       false,
       {{OWN, true, NotifyPointer, NotifyNormal}},
       Keys::own_window},
      {"the pointer's focus out",
       true,
       {{OWN, false, NotifyPointer, NotifyNormal}},
       Keys::elsewhere},
      {"another window's events",
       true,
       {{OTHER, false, NotifyNonlinear, NotifyNormal}},
       Keys::own_window},
      {"the program's list grabs",
       true,
       {{OWN, false, NotifyNonlinear, NotifyGrab}, {OWN_LIST, true, NotifyNonlinear, NotifyGrab}},
       Keys::own_window},
      {"the program's menu grabs over another window",
       false,
       {{OWN_LIST, true, NotifyNonlinear, NotifyGrab}},
       Keys::own_window},
      {"a grab whose window says nothing",
       true,
       {{OWN, false, NotifyNonlinear, NotifyGrab}},
       Keys::foreign_grab},
      {"another client grabs in a frame",
       true,
       {{OWN, false, NotifyNonlinear, NotifyGrab},
        {OTHER + 1, true, NotifyNonlinearVirtual, NotifyGrab},
        {OTHER, true, NotifyNonlinear, NotifyGrab}},
       Keys::foreign_grab},
      {"another client grabs the root",
       true,
       {{OWN, false, NotifyAncestor, NotifyGrab}, {ROOT, true, NotifyInferior, NotifyGrab}},
       Keys::foreign_grab},
      {"another client grabs while another window has the focus",
       false,
       {{OTHER, true, NotifyNonlinear, NotifyGrab}},
       Keys::elsewhere},
      {"the grab ends where the focus is",
       true,
       {{OWN, false, NotifyNonlinear, NotifyGrab},
        {OTHER, false, NotifyNonlinear, NotifyUngrab},
        {OWN, true, NotifyNonlinear, NotifyUngrab}},
       Keys::own_window},
      {"a grab that ended with the focus elsewhere, then the focus in",
       false,
       {{OTHER, true, NotifyNonlinear, NotifyGrab}, {OWN, true, NotifyNonlinear, NotifyNormal}},
       Keys::own_window},
      {"the focus moves out while another client grabs",
       true,
       {{OWN, false, NotifyNonlinear, NotifyGrab},
        {OWN, false, NotifyNonlinear, NotifyWhileGrabbed}},
       Keys::elsewhere},
      {"the program's list closes and the focus is elsewhere",
       true,
       {{OWN, false, NotifyNonlinear, NotifyGrab},
        {OWN_LIST, true, NotifyNonlinear, NotifyGrab},
        {OWN, false, NotifyNonlinear, NotifyWhileGrabbed},
        {OWN_LIST, false, NotifyNonlinear, NotifyUngrab}},
       Keys::elsewhere},
  };
  const auto name = [](Keys keys) {
    return keys == Keys::own_window     ? "own window"
           : keys == Keys::foreign_grab ? "another client's grab"
                                        : "elsewhere";
  };
  for (const auto& c : cases) {
    OwnWindowFocus focus;
    focus.start(c.had_focus, MASK);
    for (const FocusEvent& event : c.events) focus.changed(event, OWN);
    EXPECT_EQ(focus.keys(), c.keys)
        << c.what << ": expected " << name(c.keys) << ", got " << name(focus.keys());
  }
  // Before the window is named, nothing is the program's.
  OwnWindowFocus unnamed;
  unnamed.start(false, MASK);
  unnamed.changed({OWN_LIST, true, NotifyNonlinear, NotifyGrab}, 0);
  EXPECT_EQ(unnamed.keys(), Keys::elsewhere);
}

TEST(X11KeyHook, FollowsChangesOfTheKeyboardMap) {
  Display* display = testing::open_test_display();
  RunningHook hook;
  const KeyCode spare = XKeysymToKeycode(display, XK_a);
  KeySym original = XkbKeycodeToKeysym(display, spare, 0, 0);
  KeySym right = XK_Right;
  // The hook hears of a change through a notification of its own: until then the spare key is
  // what it was, from then on what it has become. Each press is reported as one key.
  const auto press_spare_until = [&](Key becomes) {
    std::vector<Key> heard;
    const auto give_up = std::chrono::steady_clock::now() + 5s;
    while (heard != std::vector{becomes} && std::chrono::steady_clock::now() < give_up) {
      XTestFakeKeyEvent(display, spare, True, 0);
      XTestFakeKeyEvent(display, spare, False, 0);
      XSync(display, False);
      heard = hook.wait_for(1);
    }
    return heard;
  };
  XChangeKeyboardMapping(display, spare, 1, &right, 1);
  XSync(display, False);
  EXPECT_EQ(press_spare_until(Key::right), std::vector{Key::right});

  XChangeKeyboardMapping(display, spare, 1, &original, 1);
  XSync(display, False);
  EXPECT_EQ(press_spare_until(Key::other), std::vector{Key::other});
  XCloseDisplay(display);
}

TEST(X11KeyHook, ConfiguredKeyFiresThePulseAndStillReachesTheFocusedClient) {
  testing::UDPReceiver receiver;
  auto settings = std::make_shared<PublishedSettings>();
  testing::publish_settings_for(*settings, receiver);

  testing::FocusedWindow focused;
  testing::LogRecorder log;
  KeyListener listener(log.log(), std::make_unique<X11KeyHook>(), open_osc_sender, settings);
  listener.start();
  Display* display = testing::open_test_display();
  ASSERT_TRUE(testing::wait_until_keys_are_heard(display)) << "the hook never listened";
  XCloseDisplay(display);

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
  EXPECT_EQ(testing::receive_count(receiver, 2),
            (testing::Messages{testing::PREV_1, testing::PREV_0}));
  EXPECT_EQ(focused.keys_received(), (std::vector<KeySym>{XK_Right, XK_a, XK_Left}));
  listener.stop();
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 3u) << ::testing::PrintToString(lines);
  EXPECT_EQ(lines[1].text, "Invio NEXT");
  EXPECT_EQ(lines[2].text, "Invio PREV");
}

TEST(X11KeyHook, WithoutADisplayRunSaysWhy) {
  const std::string saved = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
  for (const char* display : {"", ":99999"}) {
    setenv("DISPLAY", display, 1);
    X11KeyHook hook;
    try {
      hook.run([](const Press&) {});
      ADD_FAILURE() << "run returned for DISPLAY=" << display;
    } catch (const HookError& e) {
      EXPECT_NE(std::string(e.what()).find("display X"), std::string::npos) << e.what();
    }
  }
  setenv("DISPLAY", saved.c_str(), 1);
}

TEST(X11KeyHook, WithoutRecordRunSaysWhy) {
  const testing::PrivateXServer server({"-extension", "RECORD"});
  ASSERT_NE(server.name(), "") << "Xvfb did not start";
  const testing::ScopedEnv display("DISPLAY", server.name());
  X11KeyHook hook;
  try {
    hook.run([](const Press&) {});
    ADD_FAILURE() << "run returned without RECORD";
  } catch (const HookError& e) {
    EXPECT_EQ(std::string(e.what()), "il server X non offre l'estensione RECORD");
  }
}

// Everything written on stderr, fd 2 itself, while the object lives.
class StderrCapture {
 public:
  StderrCapture() : saved_(dup(STDERR_FILENO)) {
    std::fflush(stderr);
    const int file = mkstemp(file_.data());
    dup2(file, STDERR_FILENO);
    close(file);
  }
  ~StderrCapture() {
    restore();
    unlink(file_.c_str());
  }

  std::string text() {
    restore();
    return testing::read_text(file_);
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    saved_ = -1;
  }

  std::string file_ = (std::filesystem::temp_directory_path() / "stderr-XXXXXX").string();
  int saved_;
};

// Whether the listener hears keys on the X server of DISPLAY: a Right Arrow pressed there sends
// its pulse.
bool pulse_on_pressing_right(testing::UDPReceiver& receiver) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return false;
  const bool listening = testing::wait_until_keys_are_heard(display);
  if (listening) testing::press_key(display, XK_Right);
  XCloseDisplay(display);
  return listening &&
         testing::receive_count(receiver, 2) == testing::Messages{testing::NEXT_1, testing::NEXT_0};
}

TEST(X11KeyHook, OutlivesALostXServerAndHearsKeysOnTheNextOne) {
#ifdef __SANITIZE_THREAD__
  // Seen once in a full run: under ThreadSanitizer the test process ended without a word when
  // its X server went away. Plain and AddressSanitizer builds run this test.
  GTEST_SKIP() << "not run under ThreadSanitizer";
#endif
  testing::PrivateXServer server;
  ASSERT_NE(server.name(), "") << "Xvfb did not start";
  const testing::ScopedEnv display("DISPLAY", server.name());
  testing::UDPReceiver receiver;
  testing::LogRecorder log;
  auto settings = std::make_shared<PublishedSettings>();
  testing::publish_settings_for(*settings, receiver);
  KeyListener listener(log.log(), std::make_unique<X11KeyHook>(), open_osc_sender, settings);
  listener.start();
  ASSERT_TRUE(pulse_on_pressing_right(receiver)) << "the hook never listened";

  StderrCapture console;
  server.end();
  const auto red = [&] {
    const auto lines = log.lines();
    return std::count_if(lines.begin(), lines.end(), [](const auto& line) { return line.error; });
  };
  for (int tries = 0; tries < 500 && red() == 0; ++tries) std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(server.start_again()) << "Xvfb did not start again on " << server.name();
  EXPECT_TRUE(pulse_on_pressing_right(receiver))
      << "the hook did not come back: " << ::testing::PrintToString(log.lines());
  listener.stop();
  EXPECT_EQ(console.text(), "") << "Xlib spoke on stderr";

  std::vector<testing::LogLine> news;  // everything but the probe and the pulses
  for (const auto& line : log.lines())
    if (!line.text.starts_with("Invio NEXT") && !line.text.starts_with("OSC client"))
      news.push_back(line);
  ASSERT_EQ(news.size(), 2u) << ::testing::PrintToString(news);
  EXPECT_TRUE(news[0].matches({"Errore listener: connessione al server X interrotta", true}))
      << news[0];
  EXPECT_TRUE(news[1].matches({"Hook di tastiera reinstallato", false})) << news[1];
}

}  // namespace
}  // namespace quarnel
