// Runs on a private Xvfb (see run_with_xvfb.sh): keys come from XTest, as from a real keyboard.
#include "core/keys/x11/x11_key_hook.h"

#include <gtest/gtest.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <thread>
#include <vector>

#include "core/key_listener.h"
#include "core/osc_sender.h"
#include "tests/support/focused_window.h"
#include "tests/support/listening.h"
#include "tests/support/log_recorder.h"
#include "tests/support/osc_receiver.h"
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
  RunningHook() {
    // The hook selects its events on its own thread: it is listening once it hears a Shift.
    // Keys are reported in order, so a Right Arrow after that marks the end of the Shifts still
    // on their way.
    Display* display = testing::open_test_display();
    const KeyCode shift = XKeysymToKeycode(display, XK_Shift_L);
    const auto give_up = std::chrono::steady_clock::now() + 30s;
    while (wait_for(1, 100ms).empty() && std::chrono::steady_clock::now() < give_up) {
      XTestFakeKeyEvent(display, shift, True, 0);
      XTestFakeKeyEvent(display, shift, False, 0);
      XSync(display, False);
    }
    testing::press_key(display, XK_Right);
    for (std::vector<Key> keys; std::find(keys.begin(), keys.end(), Key::right) == keys.end();) {
      keys = wait_for(1);
      if (keys.empty()) break;
    }
    XCloseDisplay(display);
  }

  std::vector<Key> wait_for(std::size_t count, std::chrono::milliseconds timeout = 3s) {
    return running_.wait_for(count, timeout);
  }

  std::vector<Press> wait_for_presses(std::size_t count, std::chrono::milliseconds timeout = 3s) {
    return running_.wait_for_presses(count, timeout);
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

TEST(X11KeyHook, ShiftCtrlOrAltMakeAPressAModifiedOneAndTheTimeIsTheKeys) {
  RunningHook hook;
  struct {
    const char* xdotool_name;
    bool modifier_held;
  } cases[] = {{"Right", false},
               {"shift+Right", true},
               {"ctrl+Right", true},
               {"alt+Right", true},
               {"ctrl+shift+Left", true}};
  for (const auto& [name, modifier_held] : cases) {
    const auto before = std::chrono::steady_clock::now();
    press(name);
    const auto after = std::chrono::steady_clock::now();
    std::vector<Press> presses;
    for (const Press& press : hook.wait_for_presses(100, 300ms))
      if (press.key != Key::other) presses.push_back(press);
    ASSERT_EQ(presses.size(), 1u) << name;
    EXPECT_EQ(presses[0].modifier_held, modifier_held) << name;
    // On the server's clock, mapped to ours: between the start of xdotool and its end.
    EXPECT_GT(presses[0].time, before - 50ms) << name;
    EXPECT_LT(presses[0].time, after + 50ms) << name;
  }
}

// The server repeats a held key, and the focused client gets each repeat as a press: so many
// presses, so many cues, or the cue and the slide part.
TEST(X11KeyHook, AHeldKeyGivesAsManyPressesAsTheFocusedClientGets) {
  // As `xset r rate 300 10`. The server counts each interval from the repeat it made, so on a
  // busy machine its repeats fall behind the clock, a few milliseconds at each; at a slow rate
  // that stays below one repeat over the hold, and the count stays the rule's.
  Display* display = testing::open_test_display();
  unsigned int delay = 0, interval = 0;
  ASSERT_TRUE(XkbGetAutoRepeatRate(display, XkbUseCoreKbd, &delay, &interval));
  XAutoRepeatOn(display);
  ASSERT_TRUE(XkbSetAutoRepeatRate(display, XkbUseCoreKbd, 300, 100));
  XSync(display, False);
  struct RestoreRate {
    Display* display;
    unsigned int delay, interval;
    ~RestoreRate() {
      XkbSetAutoRepeatRate(display, XkbUseCoreKbd, delay, interval);
      XCloseDisplay(display);
    }
  } restore{display, delay, interval};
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
  ASSERT_GT(client_got.size(), 8u) << "the server did not repeat the key";
  EXPECT_TRUE(std::all_of(heard.begin(), heard.end(), [](Key key) { return key == Key::right; }));
  EXPECT_NEAR(static_cast<double>(heard.size()), static_cast<double>(client_got.size()), 1.0);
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
    for (int tries = 0; tries < 100 && heard != std::vector{becomes}; ++tries) {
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
  testing::TempWorkDir dir;
  testing::UDPReceiver receiver;
  const Config cfg = testing::save_settings_for(receiver);

  testing::FocusedWindow focused;
  testing::LogRecorder log;
  KeyListener listener(log.log(), std::make_unique<X11KeyHook>(), open_osc_sender);
  listener.start(cfg);
  Display* display = testing::open_test_display();
  ASSERT_TRUE(testing::wait_until_listening(dir.path(), [&] { testing::press_key(display, XK_a); }))
      << "the hook never listened";
  XCloseDisplay(display);
  focused.keys_received();  // the presses that proved it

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

// An Xvfb of the test's own, which the test may end and start again on the same display number
// while the other tests keep the server of run_with_xvfb.sh.
class PrivateXServer {
 public:
  PrivateXServer() { start(); }
  ~PrivateXServer() { end(); }

  PrivateXServer(const PrivateXServer&) = delete;
  PrivateXServer& operator=(const PrivateXServer&) = delete;

  // The display name; empty when the server did not start.
  std::string name() const { return number_ ? ":" + std::to_string(*number_) : ""; }

  void end() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  // On the number it had: true once it accepts clients.
  bool start_again() { return start(); }

 private:
  // Xvfb writes its display number on `-displayfd` once it accepts clients; without a number
  // of its own, it takes the first free one.
  bool start() {
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) return false;
    pid_ = fork();
    if (pid_ == 0) {
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, STDERR_FILENO);
      dup2(ready[1], 3);
      fcntl(3, F_SETFD, 0);  // dup2 onto itself would keep close-on-exec
      const std::string number = number_ ? ":" + std::to_string(*number_) : "";
      std::vector<const char*> args{"Xvfb", "-displayfd", "3",         "-screen",
                                    "0",    "640x480x24", "-nolisten", "tcp"};
      if (number_) args.insert(args.begin() + 1, number.c_str());
      args.push_back(nullptr);
      execvp("Xvfb", const_cast<char* const*>(args.data()));
      _exit(127);
    }
    close(ready[1]);
    // The number and its newline come in two writes, and Xvfb gives up when the second fails.
    std::string text;
    pollfd written{ready[0], POLLIN, 0};
    char part[16];
    ssize_t got = 0;
    while (!text.ends_with('\n') && poll(&written, 1, 10000) == 1 &&
           (got = read(ready[0], part, sizeof part)) > 0)
      text.append(part, static_cast<std::size_t>(got));
    close(ready[0]);
    if (!text.ends_with('\n')) return false;
    number_ = std::stoi(text);
    return true;
  }

  pid_t pid_ = -1;
  std::optional<int> number_;
};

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

// Whether the listener hears keys on the X server of DISPLAY: pressed there, a key that counts
// for nothing makes it read its settings file, and a Right Arrow then sends its pulse.
bool pulse_on_pressing_right(testing::UDPReceiver& receiver) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return false;
  const bool listening = testing::wait_until_listening(std::filesystem::current_path(),
                                                       [&] { testing::press_key(display, XK_a); });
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
  PrivateXServer server;
  ASSERT_NE(server.name(), "") << "Xvfb did not start";
  const testing::ScopedEnv display("DISPLAY", server.name());
  testing::TempWorkDir dir;
  testing::UDPReceiver receiver;
  testing::LogRecorder log;
  KeyListener listener(log.log(), std::make_unique<X11KeyHook>(), open_osc_sender);
  listener.start(testing::save_settings_for(receiver));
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
