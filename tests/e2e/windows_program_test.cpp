// The Windows program, osc_quarnel.exe as users download it, run under wine on this test's X
// server (scripts/check-windows program starts this suite in a fresh wine prefix): keys typed
// into another program's window with SendInput (key_sender.exe), datagrams to a receiver on this
// side, the window read through the X server, its text by OCR (tesseract) from a screenshot.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/settings/config.h"
#include "tests/support/child_process.h"
#include "tests/support/immutable_flag.h"
#include "tests/support/listening.h"
#include "tests/support/osc_receiver.h"
#include "tests/support/settings_for.h"
#include "tests/support/temp_dir.h"
#include "tests/support/x_process.h"

// After GoogleTest, whose names the X headers' macros (None, Bool) would break.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace quarnel {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::Messages;
using testing::NEXT_0;
using testing::NEXT_1;
using testing::OSCMessage;
using testing::PREV_0;
using testing::PREV_1;
using testing::read_text;

// wine starts a program in a second or two, but a busy machine may take many times that.
constexpr auto WINE_DEADLINE = 60s;

// Where the slides' window (key_sender.exe --window) says it is ready and which keys it got.
const std::filesystem::path SLIDES_OUTPUT = "slides.txt";

// A screenshot of a window, as the X server has it.
class Screenshot {
 public:
  Screenshot(Display* display, Window window) {
    XWindowAttributes attributes{};
    XGetWindowAttributes(display, window, &attributes);
    image_ =
        XGetImage(display, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
  }
  ~Screenshot() {
    if (image_) XDestroyImage(image_);
  }
  Screenshot(const Screenshot&) = delete;
  Screenshot& operator=(const Screenshot&) = delete;

  int width() const { return image_ ? image_->width : 0; }
  int height() const { return image_ ? image_->height : 0; }

  // Red, green and blue of one pixel.
  std::array<unsigned char, 3> rgb(int x, int y) const {
    const unsigned long pixel = XGetPixel(image_, x, y);
    return {static_cast<unsigned char>(pixel >> 16), static_cast<unsigned char>(pixel >> 8),
            static_cast<unsigned char>(pixel)};
  }

 private:
  XImage* image_ = nullptr;
};

// The share of the pixels that are dark (each channel below 0x60): the dark theme paints
// nearly the whole window.
double dark_share(const Screenshot& shot) {
  long dark = 0;
  for (int y = 0; y < shot.height(); ++y)
    for (int x = 0; x < shot.width(); ++x) {
      const auto [r, g, b] = shot.rgb(x, y);
      if (r < 0x60 && g < 0x60 && b < 0x60) ++dark;
    }
  const long all = static_cast<long>(shot.width()) * shot.height();
  return all ? static_cast<double>(dark) / static_cast<double>(all) : 0;
}

// What the screenshot shows, as text, read by tesseract with its Italian data as scattered
// pieces of text (a window is no page), in lower case. OCR reads dark text on light best: the
// shot's red channel, inverted and enlarged three times, turns the white and the red text
// (errors) black and the dark grounds, the blue and the grey of the buttons included, light.
std::string text_shown(const Screenshot& shot) {
  constexpr int SCALE = 3;
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("osc_quarnel_shot_" + std::to_string(getpid()));
  {
    std::ofstream out(file, std::ios::binary);
    out << "P5\n" << shot.width() * SCALE << ' ' << shot.height() * SCALE << "\n255\n";
    for (int y = 0; y < shot.height() * SCALE; ++y)
      for (int x = 0; x < shot.width() * SCALE; ++x) {
        out.put(static_cast<char>(255 - shot.rgb(x / SCALE, y / SCALE)[0]));
      }
  }
  std::string text;
  const std::string command =
      "tesseract '" + file.string() + "' stdout -l ita --psm 11 2>/dev/null";
  if (FILE* ocr = popen(command.c_str(), "r")) {
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, ocr)) > 0;)
      text.append(buffer, n);
    pclose(ocr);
  }
  std::filesystem::remove(file);
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Whether `text` holds `phrase` give or take one OCR slip in every six characters (a letter
// read wrong, dropped or added): the edit distance of `phrase` to the closest piece of `text`.
bool reads(const std::string& text, const std::string& phrase) {
  const std::size_t allowed = phrase.size() / 6;
  // distance[j]: the fewest edits that turn phrase[0, j) into a piece of text ending here.
  std::vector<std::size_t> distance(phrase.size() + 1), next(phrase.size() + 1);
  for (std::size_t j = 0; j <= phrase.size(); ++j) distance[j] = j;
  if (distance.back() <= allowed) return true;
  for (char c : text) {
    next[0] = 0;  // a piece may begin anywhere
    for (std::size_t j = 1; j <= phrase.size(); ++j)
      next[j] = std::min(
          {distance[j] + 1, next[j - 1] + 1, distance[j - 1] + (phrase[j - 1] == c ? 0 : 1)});
    if (next.back() <= allowed) return true;
    distance.swap(next);
  }
  return false;
}

// Whether the settings file's every line ends in CR LF, as Windows programs write text.
bool crlf_only(const std::string& text) {
  for (std::size_t i = 0; i < text.size(); ++i)
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) return false;
  return text.find("\r\n") != std::string::npos;
}

// The sequence of arrivals until `quiet` passes without one.
std::vector<testing::Datagram> receive_datagrams(testing::UDPReceiver& receiver,
                                                 std::chrono::milliseconds first,
                                                 std::chrono::milliseconds quiet = 500ms) {
  std::vector<testing::Datagram> datagrams;
  for (auto wait = first; auto datagram = receiver.receive(wait); wait = quiet)
    datagrams.push_back(*datagram);
  return datagrams;
}

// `utf8` as Notepad saves "Unicode": UTF-16 little-endian after its byte-order mark, lines ending
// in CR LF.
std::string notepad_unicode(const std::string& utf8) {
  std::u16string text;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(utf8[k]); };
    char16_t unit = byte(i);
    std::size_t length = 1;
    if (byte(i) >= 0xE0) {
      unit = static_cast<char16_t>((byte(i) & 0x0F) << 12 | (byte(i + 1) & 0x3F) << 6 |
                                   (byte(i + 2) & 0x3F));
      length = 3;
    } else if (byte(i) >= 0xC0) {
      unit = static_cast<char16_t>((byte(i) & 0x1F) << 6 | (byte(i + 1) & 0x3F));
      length = 2;
    }
    if (unit == u'\n') text += u'\r';
    text += unit;
    i += length;
  }
  std::string bytes = "\xFF\xFE";
  for (char16_t unit : text) {
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  }
  return bytes;
}

// A destination that is only a port, for settings_for.
struct PortOnly {
  int number;
  int port() const { return number; }
};

class WindowsProgramTest : public ::testing::Test {
 protected:
  WindowsProgramTest() : display_(testing::open_test_display()) {}
  ~WindowsProgramTest() override {
    if (program_ && !program_->wait_exit(0ms)) {
      request_close();
      program_->wait_exit(10s);
    }
    XCloseDisplay(display_);
  }

  // Settings aimed at the test's receiver, then the program started on them, once it hears keys.
  void start(const testing::SettingsEdit& edit = {}) {
    testing::save_settings_for(receiver_, edit);
    start_as_is();
    wait_until_listening();
  }

  // Its hook listens once a key typed into the slides fires (Right and Left, at least one of which
  // each case's settings fire on): those pulses, and one of a key typed before the hook was in
  // that comes late, are left out of what the test receives.
  void wait_until_listening() {
    const auto give_up = std::chrono::steady_clock::now() + 2 * WINE_DEADLINE;
    while (std::chrono::steady_clock::now() < give_up) {
      type_keys({"right", "left"});
      if (receiver_.receive(2s)) {
        receive_datagrams(receiver_, testing::MESSAGE_DEADLINE);
        return;
      }
    }
    FAIL() << "the program's hook never listened";
  }

  // The program started in `folder` (the test's own when none), with `environment` added.
  void start_as_is(const std::filesystem::path& folder = {},
                   const std::vector<std::string>& environment = {}) {
    program_.emplace(std::vector<std::string>{"wine", OSC_QUARNEL_EXE},
                     folder.empty() ? dir_.path() : folder, dir_.path() / "console.txt",
                     environment);
    window_ = testing::wait_for_window_of(display_, program_->pid(), WINE_DEADLINE);
    ASSERT_NE(window_, 0u) << "the program's window never appeared";
    // The slides take the foreground, as during a show.
    slides_.emplace(std::vector<std::string>{"wine", KEY_SENDER_EXE, "--window"}, dir_.path(),
                    SLIDES_OUTPUT);
    ASSERT_TRUE(
        eventually([] { return read_text(SLIDES_OUTPUT).starts_with("ready"); }, WINE_DEADLINE))
        << read_text(SLIDES_OUTPUT);
    slides_window_ = testing::wait_for_window_of(display_, slides_->pid(), WINE_DEADLINE);
  }

  // Keys typed into the slides' window: once it has them all, every hook has had its turn.
  void type_keys(const std::vector<std::string>& keys) {
    const auto arrived = [] {
      const std::string lines = read_text(SLIDES_OUTPUT);
      return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), '\n')) - 1;
    };
    const std::size_t before = arrived();
    std::vector<std::string> command{"wine", KEY_SENDER_EXE};
    command.insert(command.end(), keys.begin(), keys.end());
    testing::ChildProcess sender(command, dir_.path(), dir_.path() / "key_sender.txt");
    ASSERT_EQ(sender.wait_exit(WINE_DEADLINE), 0) << read_text(dir_.path() / "key_sender.txt");
    ASSERT_TRUE(eventually([&] { return arrived() >= before + keys.size(); }, WINE_DEADLINE))
        << "the slides' window got " << arrived() - before << " of " << keys.size() << " keys";
  }

  // A click into a corner of `window`, where it has nothing to press: wine brings a window to
  // the front for a click, not for the X server's focus alone. A window manager hands the focus
  // over a moment later: the keys wait until `window` has it.
  void click_into(Window window) {
    xdotool("mousemove --window " + std::to_string(window) + " 4 4 click 1");
    ASSERT_TRUE(eventually([&] { return has_keyboard(window); }, WINE_DEADLINE))
        << "window " << window << " never got the keyboard";
  }

  // Whether the X server's keyboard focus is on `window` or a window inside it. Without a window
  // manager wine leaves the focus at PointerRoot, where keys go to the window under the pointer.
  bool has_keyboard(Window window) {
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display_, &focus, &revert);
    const Window root = DefaultRootWindow(display_);
    if (focus == PointerRoot) {
      Window pointer_root = 0;
      int x = 0, y = 0, window_x = 0, window_y = 0;
      unsigned int buttons = 0;
      XQueryPointer(display_, root, &pointer_root, &focus, &x, &y, &window_x, &window_y, &buttons);
    }
    while (focus != 0 && focus != PointerRoot && focus != root) {
      if (focus == window) return true;
      Window tree_root = 0, parent = 0, *children = nullptr;
      unsigned int count = 0;
      if (!XQueryTree(display_, focus, &tree_root, &parent, &children, &count)) return false;
      if (children) XFree(children);
      focus = parent;
    }
    return false;
  }

  // The program's window takes the keyboard, its first field in focus.
  void focus_program() { click_into(window_); }

  // The slides take the keyboard back.
  void focus_slides() { click_into(slides_window_); }

  // Keys typed into the program's own window (xdotool, through the X server and wine).
  void xdotool(const std::string& arguments) {
    ASSERT_EQ(std::system(("xdotool " + arguments).c_str()), 0) << arguments;
  }

  // Whether the window comes to show every one of `phrases` (lower case) within the deadline.
  bool shows(const std::vector<std::string>& phrases, std::chrono::milliseconds deadline = 30s) {
    return eventually(
        [&] {
          last_text_ = text_shown(Screenshot(display_, window_));
          for (const std::string& phrase : phrases)
            if (!reads(last_text_, phrase)) return false;
          return true;
        },
        deadline);
  }

  void request_close() { testing::request_close(display_, window_); }

  void close_and_expect_clean_exit() {
    request_close();
    EXPECT_EQ(program_->wait_exit(WINE_DEADLINE), 0);
  }

  testing::TempWorkDir dir_;
  testing::UDPReceiver receiver_;
  Display* display_;
  std::optional<testing::ChildProcess> program_;
  Window window_ = 0;
  std::optional<testing::ChildProcess> slides_;  // key_sender's window, in front during a show
  Window slides_window_ = 0;
  std::string last_text_;  // what the window showed at the last look, for a failure's message
};

TEST_F(WindowsProgramTest, FreshStartShowsTheDarkItalianWindowAndWritesTheFileWithCrLf) {
  start_as_is();
  EXPECT_TRUE(eventually([] { return std::filesystem::exists(CONFIG_FILE); })) << "no config.json";
  const std::string text = read_text(CONFIG_FILE);
  EXPECT_TRUE(crlf_only(text)) << text;
  EXPECT_EQ(load_config(), DEFAULT_CONFIG);

  EXPECT_GT(dark_share(Screenshot(display_, window_)), 0.6);
  EXPECT_TRUE(shows({"ip destinazione", "porta osc", "messaggio next", "modalità toggle", "applica",
                     "test osc (invia)", "stato: ok", "configurazione caricata"}))
      << last_text_;
  close_and_expect_clean_exit();
}

TEST_F(WindowsProgramTest, NextAndPrevKeysSendPulsesWhoseZeroFollowsFiftyMillisecondsLater) {
  start();
  type_keys({"right"});
  const auto next = receive_datagrams(receiver_, testing::MESSAGE_DEADLINE);
  ASSERT_EQ(next.size(), 2u);
  EXPECT_EQ(testing::decode(next[0]), NEXT_1);
  EXPECT_EQ(testing::decode(next[1]), NEXT_0);
  EXPECT_GE(next[1].arrived - next[0].arrived, 45ms);
  EXPECT_LT(next[1].arrived - next[0].arrived, 250ms);

  type_keys({"left", "a", "space"});
  EXPECT_EQ(testing::receive_count(receiver_, 2), (Messages{PREV_1, PREV_0}));
  close_and_expect_clean_exit();
}

// A remote or presenter app injects Page Down or Left Arrow as the virtual key alone, without
// the extended flag: the slides move on it, and the cue fires.
TEST_F(WindowsProgramTest, KeysInjectedWithoutTheExtendedFlagFire) {
  start([](Config& c) { c["next_key"] = "page_down"; });
  type_keys({"page_down_from_app", "left_from_app", "right_from_app"});
  EXPECT_EQ(testing::receive_count(receiver_, 4), (Messages{NEXT_1, NEXT_0, PREV_1, PREV_0}));
  EXPECT_TRUE(receive_datagrams(receiver_, 500ms).empty()) << "Right Arrow is no key of these";
  close_and_expect_clean_exit();
}

// config.json as Notepad saves it: "Unicode" is read, an accented address included; "ANSI" (code
// page 1252, "è" the one byte 0xE8) is named in the log.
TEST_F(WindowsProgramTest, NotepadsUnicodeFileIsReadAndItsAnsiFileNamed) {
  const Config cfg =
      testing::settings_for(receiver_, [](Config& c) { c["next_message"] = "/sc\u00e8na"; });
  testing::write_text(CONFIG_FILE, notepad_unicode(cfg.dump(4)));
  start_as_is();
  wait_until_listening();
  type_keys({"right"});
  EXPECT_EQ(testing::receive_count(receiver_, 2),
            (Messages{OSCMessage{"/sc\u00e8na", "i", {1}}, OSCMessage{"/sc\u00e8na", "i", {0}}}));

  std::string ansi;
  for (char c : cfg.dump(4)) ansi += c == '\n' ? std::string("\r\n") : std::string(1, c);
  ansi.replace(ansi.find("\xC3\xA8"), 2, "\xE8");
  testing::write_text(CONFIG_FILE, ansi);
  // The log wraps its long line where the window's width says: short phrases.
  EXPECT_TRUE(shows({"non è in utf-8", "byte non valido 0xe8"})) << last_text_;
  type_keys({"right"});
  EXPECT_TRUE(receive_datagrams(receiver_, 500ms).empty())
      << "a press sent from a file it cannot read";
  close_and_expect_clean_exit();
}

// Started where no config.json can be made (a double click on the exe under Program Files): the
// window names the folder and what to do, and a press says that nothing is sent.
TEST_F(WindowsProgramTest, AStartInAFolderThatTakesNoFileSaysSo) {
  const std::filesystem::path folder = dir_.path() / "Program Files";
  std::filesystem::create_directory(folder);
  const testing::ImmutableFlag frozen(folder);
  if (!frozen.set()) GTEST_SKIP() << "the immutable flag cannot be set here";
  start_as_is(folder);
  EXPECT_TRUE(shows({"non si può creare", "menu start", "stato: errore"})) << last_text_;
  EXPECT_FALSE(std::filesystem::exists(folder / CONFIG_FILE));
  close_and_expect_clean_exit();
}

TEST_F(WindowsProgramTest, ToggleModeSendsTheOneAlone) {
  start([](Config& c) { c["toggle_mode"] = true; });
  type_keys({"right", "left"});
  EXPECT_EQ(testing::receive_count(receiver_, 2), (Messages{NEXT_1, PREV_1}));
  EXPECT_TRUE(receive_datagrams(receiver_, 500ms).empty());
  close_and_expect_clean_exit();
}

TEST_F(WindowsProgramTest, PortAppliedInTheFormIsWrittenAndUsedByTheNextPress) {
  start();
  testing::UDPReceiver moved;
  focus_program();
  // The first field has the focus; the port is the next one, "Applica" seven further down.
  xdotool("key Tab ctrl+a");
  xdotool("type " + std::to_string(moved.port()));
  xdotool("key Tab Tab Tab Tab Tab Tab Tab space");
  EXPECT_TRUE(eventually([&] { return load_config()["port"] == moved.port(); }, 30s))
      << read_text(CONFIG_FILE);
  EXPECT_TRUE(crlf_only(read_text(CONFIG_FILE)));

  focus_slides();
  type_keys({"right"});
  EXPECT_EQ(testing::receive_count(moved, 2), (Messages{NEXT_1, NEXT_0}));
  EXPECT_TRUE(testing::receive_arrived(receiver_).empty());
  close_and_expect_clean_exit();
}

TEST_F(WindowsProgramTest, TestButtonSendsItsPairAndReportsAClosedPort) {
  start();
  focus_program();
  // "Test OSC (invia)" comes after "Applica".
  xdotool("key Tab Tab Tab Tab Tab Tab Tab Tab Tab space");
  EXPECT_EQ(testing::receive_count(receiver_, 2),
            (Messages{NEXT_1, OSCMessage{"/slide/prev", "i", {1}}}));
  EXPECT_TRUE(shows({"messaggi di test inviati"})) << last_text_;

  // A port on which nothing receives: the system's answer is heard and reported. While a Test
  // is under way its button is disabled, which hands the focus on to the log: back to it.
  std::optional<testing::UDPReceiver> gone(std::in_place);
  const int closed = gone->port();
  gone.reset();
  save_config(testing::settings_for(PortOnly{closed}));
  ASSERT_TRUE(shows({"ricaricate"})) << last_text_;
  xdotool("key shift+Tab space");
  EXPECT_TRUE(shows({"nessun programma riceve", "(porta chiusa)"})) << last_text_;
  close_and_expect_clean_exit();
}

TEST_F(WindowsProgramTest, SecondStartBringsTheFirstToTheFrontAndLeaves) {
  start();
  testing::ChildProcess second({"wine", OSC_QUARNEL_EXE}, dir_.path(), dir_.path() / "second.txt");
  EXPECT_EQ(second.wait_exit(WINE_DEADLINE), 0);
  EXPECT_TRUE(shows({"secondo avvio rifiutato"})) << last_text_;
  EXPECT_FALSE(program_->wait_exit(0ms)) << "the first copy ended";
  close_and_expect_clean_exit();
}

TEST_F(WindowsProgramTest, ClosingInTheMiddleOfAPulseStillSendsItsZero) {
  start();
  type_keys({"right"});
  ASSERT_TRUE(receiver_.receive(testing::MESSAGE_DEADLINE));  // the 1; its 0 is due 50 ms later
  request_close();
  EXPECT_EQ(program_->wait_exit(WINE_DEADLINE), 0);
  const auto zero = receiver_.receive(0ms);
  ASSERT_TRUE(zero);
  EXPECT_EQ(testing::decode(*zero), NEXT_0);
}

TEST_F(WindowsProgramTest, HandEditOfTheFileReloadsTheForm) {
  start();
  testing::UDPReceiver moved;
  Config edited = testing::settings_for(moved, [](Config& c) { c["next_message"] = "/edited"; });
  save_config(edited);
  EXPECT_TRUE(shows({"ricaricate", "edited"})) << last_text_;
  // "Applica" writes what the form shows: the edit, had the form not taken it, would be undone.
  focus_program();
  xdotool("key Tab Tab Tab Tab Tab Tab Tab Tab space");
  EXPECT_TRUE(shows({"configurazione salvata"})) << last_text_;
  EXPECT_EQ(load_config(), edited);

  focus_slides();
  type_keys({"right"});
  EXPECT_EQ(testing::receive_count(moved, 2),
            (Messages{OSCMessage{"/edited", "i", {1}}, OSCMessage{"/edited", "i", {0}}}));
  close_and_expect_clean_exit();
}

// The processes of osc_quarnel.exe that run (wine names them by the exe's path), not counting
// one that has ended and is not yet reaped.
int running_copies() {
  int copies = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string command = read_text(entry.path() / "cmdline");
    const std::string argument = command.substr(0, command.find('\0'));
    const std::string state = read_text(entry.path() / "stat");
    const std::size_t after_name = state.rfind(") ");
    if (argument.ends_with("osc_quarnel.exe") && after_name != std::string::npos &&
        state.compare(after_name + 2, 1, "Z") != 0)
      ++copies;
  }
  return copies;
}

// One folder, two spellings: wine's C:\users\NAME\Desktop is the home folder, which Z: reaches
// too, as subst, a mapped drive or a junction give one folder two paths on Windows. A second
// start from the other spelling finds the running copy, which keeps running alone, and leaves;
// the slides keep the foreground, and the next key fires once.
TEST_F(WindowsProgramTest, SecondStartFromAnotherSpellingOfTheFolderLeaves) {
  const char* home = std::getenv("HOME");
  ASSERT_NE(home, nullptr);
  const std::filesystem::path show = std::filesystem::path(home) / "Show è";
  std::filesystem::create_directory(show);
  testing::write_text(show / CONFIG_FILE, config_text(testing::settings_for(receiver_)));
  // Wine reads the folder's name and the command line in the locale's encoding.
  const std::vector<std::string> utf8{"LC_ALL=C.UTF-8"};
  start_as_is(show, utf8);
  wait_until_listening();
  ASSERT_EQ(running_copies(), 1);

  std::string profile;
  if (FILE* echo = popen("wine cmd /c echo %USERPROFILE% 2>/dev/null", "r")) {
    char buffer[512];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, echo)) > 0;)
      profile.append(buffer, n);
    pclose(echo);
  }
  while (!profile.empty() && std::isspace(static_cast<unsigned char>(profile.back())))
    profile.pop_back();
  ASSERT_TRUE(profile.starts_with("C:\\")) << profile;
  std::string exe = std::string("Z:") + OSC_QUARNEL_EXE;
  std::replace(exe.begin(), exe.end(), '/', '\\');
  // start /wait runs it in the folder it is given, as a shortcut's "Start in" does, and waits.
  testing::ChildProcess second({"wine", "start", "/wait", "/d", profile + "\\Desktop\\Show è", exe},
                               dir_.path(), dir_.path() / "second.txt", utf8);
  EXPECT_EQ(second.wait_exit(WINE_DEADLINE), 0) << read_text(dir_.path() / "second.txt");
  EXPECT_TRUE(eventually([] { return running_copies() == 1; }))
      << running_copies() << " copies run";
  EXPECT_TRUE(shows({"secondo avvio rifiutato"})) << last_text_;
  EXPECT_FALSE(program_->wait_exit(0ms)) << "the first copy ended";

  type_keys({"right"});
  EXPECT_EQ(testing::receive_count(receiver_, 2), (Messages{NEXT_1, NEXT_0}));
  EXPECT_TRUE(receive_datagrams(receiver_, 500ms).empty()) << "a press was sent twice";
  close_and_expect_clean_exit();
  std::filesystem::remove_all(show);
}

}  // namespace
}  // namespace quarnel
