// Copies of the built program started for one settings file, and for different ones, under a
// real X server: one press must make one pulse for each file, never two.
#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/settings/config.h"
#include "tests/e2e/running_program.h"
#include "tests/support/focused_window.h"
#include "tests/support/osc_receiver.h"
#include "tests/support/settings_for.h"
#include "tests/support/temp_dir.h"

namespace quarnel {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing::Messages;
using testing::NEXT_0;
using testing::NEXT_1;

// Each test starts copies of the program in folders under one temporary directory, with every
// settings file aimed at the same UDP receiver, so the datagrams of all copies arrive in one
// place. A copy that should stay goes through `start`, which waits for its window and its hook;
// one that should leave is built directly and waited on. A press counts only once the settings are
// written and the focus has gone to the other client's window. Whether a copy raised the first
// one's window is read from the X stacking order.
void press_right() { ASSERT_EQ(std::system("xdotool key Right"), 0); }

// Where `window` stands among the root's children, bottom first; -1 when it is not one of them.
int stacking_position(Display* display, Window window) {
  Window root = 0, parent = 0, *children = nullptr;
  unsigned int count = 0;
  XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count);
  // `std::find` returns the end when the window is absent, so the position then equals `count`:
  // with three children, the second gives 1 and a stranger gives 3, which becomes -1. An empty
  // list gives 0 with a count of 0, so -1 too.
  const int position = static_cast<int>(std::find(children, children + count, window) - children);
  if (children) XFree(children);
  return position < static_cast<int>(count) ? position : -1;
}

// What a folder holds besides the settings file and the test's console captures.
std::vector<std::string> leftovers(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename();
    if (name != CONFIG_FILE && !name.starts_with("console")) names.push_back(name);
  }
  return names;
}

// Folders under one working folder, settings aimed at one receiver, and another client's window.
class SingleCopyTest : public ::testing::Test {
 protected:
  fs::path folder(const std::string& name) {
    fs::create_directories(work.path() / name);
    return work.path() / name;
  }

  void write_settings(const fs::path& folder) {
    testing::write_text(folder / CONFIG_FILE, config_text(testing::settings_for(receiver)));
  }

  // Starts a copy that must come up with its window, and waits until its hook listens.
  std::unique_ptr<testing::RunningProgram> start(const fs::path& folder,
                                                 const std::string& console) {
    // The checks are EXPECT because gtest's ASSERT macros need a void function; after a failure
    // the caller still gets the program and goes on.
    auto program = std::make_unique<testing::RunningProgram>(folder, console);
    EXPECT_NE(program->wait_for_window(), 0u) << folder;
    EXPECT_TRUE(program->wait_until_listening())
        << "the hook of the copy in " << folder << " never listened";
    return program;
  }

  void close_cleanly(testing::RunningProgram& program) {
    // The console is checked only after the exit, so that output written while shutting down
    // counts as well.
    program.request_close();
    EXPECT_EQ(program.wait_exit(testing::CLOSE_LIMIT), 0);
    testing::expect_quiet_console(program);
  }

  testing::TempWorkDir work;
  testing::UDPReceiver receiver;
  testing::FocusedWindow focused;
};

TEST_F(SingleCopyTest, ASecondCopyForTheSameFileRaisesTheFirstAndLeaves) {
  struct {
    const char* what;
    bool file_at_start;  // does the first copy find a settings file?
    // A callback, because the links can be made only once the first folder exists.
    std::function<fs::path(const fs::path& first)> second_folder;
  } cases[] = {
      {"the same folder", true, [](const fs::path& first) { return first; }},
      {"the same folder, before any settings file exists", false,
       [](const fs::path& first) { return first; }},
      {"the same folder through a linked path", true,
       [](const fs::path& first) {
         fs::create_directory_symlink(first, first.parent_path() / "alias");
         return first.parent_path() / "alias";
       }},
      {"another folder whose settings file links to the first's", true,
       [](const fs::path& first) {
         // These two folders stay different even with links resolved; only the settings file
         // itself is shared.
         const fs::path other = first.parent_path() / "other";
         fs::create_directory(other);
         fs::create_symlink(first / CONFIG_FILE, other / CONFIG_FILE);
         return other;
       }},
  };
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A parent folder for each case, such as case2/first, keeps "alias" and "other" apart from
    // other cases and out of the folder that `leftovers` lists.
    const fs::path first_folder = folder("case" + std::to_string(index++) + "/first");
    if (c.file_at_start) write_settings(first_folder);
    auto first = start(first_folder, "console-1.txt");
    const Window window = first->wait_for_window();
    // Puts the first copy's window below the other one, so that finding it above later can only
    // come from a raise after this point.
    XRaiseWindow(first->display(), focused.window());
    XSync(first->display(), False);
    ASSERT_LT(stacking_position(first->display(), window),
              stacking_position(first->display(), focused.window()));

    testing::RunningProgram second(c.second_folder(first_folder), "console-2.txt");
    EXPECT_EQ(second.wait_exit(5s), 0);
    testing::expect_quiet_console(second);
    // The raise may show only after the second copy has exited, so it gets up to 100 tries of 20
    // ms, about two seconds.
    for (int tries = 0; tries < 100 && stacking_position(first->display(), window) <
                                           stacking_position(first->display(), focused.window());
         ++tries)
      std::this_thread::sleep_for(20ms);
    EXPECT_GT(stacking_position(first->display(), window),
              stacking_position(first->display(), focused.window()))
        << "the first copy's window was not raised";

    // Must come before the press: until now this case had no settings pointing at the receiver.
    if (!c.file_at_start) write_settings(first_folder);
    focused.take_focus();
    // Presses into the program's own window are no cue: its answer shows it has seen the focus go.
    ASSERT_TRUE(testing::ping_window(window, 2s));
    press_right();
    EXPECT_EQ(testing::receive_count(receiver, 2), (Messages{NEXT_1, NEXT_0}));
    close_cleanly(*first);
    EXPECT_EQ(leftovers(first_folder), std::vector<std::string>{}) << "files beside the settings";
  }
}

// A bind mount of the folder is the same folder under another path, as a mapped drive and its
// \\server path are on Windows: only the folder's identity tells, not its path's text. The second
// start runs in a mount namespace of its own, where the first's folder is mounted over another.
TEST_F(SingleCopyTest, ASecondCopyThroughABindMountOfTheFolderLeaves) {
  if (std::system("unshare -m true > /dev/null 2>&1") != 0)
    GTEST_SKIP() << "unshare -m is not permitted here (needs root or CAP_SYS_ADMIN)";
  const fs::path shared = folder("shared"), mount_point = folder("mount_point");
  write_settings(shared);
  auto first = start(shared, "console-1.txt");

  const std::string mount_and_start = "mount --bind '" + shared.string() + "' '" +
                                      mount_point.string() + "' && cd '" + mount_point.string() +
                                      "' && exec \"$0\"";
  testing::RunningProgram second(
      mount_point, "console-2.txt",
      {"unshare", "-m", "--propagation", "private", "sh", "-c", mount_and_start});
  EXPECT_EQ(second.wait_exit(5s), 0) << "the copy through the bind mount did not leave";
  testing::expect_quiet_console(second);
  EXPECT_FALSE(first->wait_exit(0ms)) << "the first copy left";

  focused.take_focus();
  press_right();
  EXPECT_EQ(testing::receive_count(receiver, 2), (Messages{NEXT_1, NEXT_0}));
  EXPECT_TRUE(testing::receive_arrived(receiver).empty()) << "a press was sent twice";
  close_cleanly(*first);
}

TEST_F(SingleCopyTest, CopiesForDifferentFilesRunSideBySide) {
  const fs::path one = folder("one"), two = folder("two");
  write_settings(one);
  write_settings(two);
  auto first = start(one, "console.txt");
  auto second = start(two, "console.txt");
  // An empty result means still running; an exit with code 0 would be a value and fail here.
  EXPECT_FALSE(second->wait_exit(0ms)) << "the copy for another file left";

  focused.take_focus();
  press_right();
  // Two copies send a 1 and a 0 each, hence four. They are counted, not compared in order, since
  // two processes may interleave as 1, 1, 0, 0 or 1, 0, 1, 0.
  Messages received = testing::receive_count(receiver, 4);
  EXPECT_EQ(std::count(received.begin(), received.end(), NEXT_1), 2);
  EXPECT_EQ(std::count(received.begin(), received.end(), NEXT_0), 2);
  EXPECT_EQ(received.size(), 4u);
  close_cleanly(*first);
  close_cleanly(*second);
}

TEST_F(SingleCopyTest, ALockLeftByACrashedCopyDoesNotBlockTheNext) {
  const fs::path shared = folder("shared");
  write_settings(shared);
  auto crashed = start(shared, "console-1.txt");
  // SIGKILL cannot be caught, so the copy gets no chance to clean up after itself.
  kill(crashed->pid(), SIGKILL);
  // The next copy must not start while this one is still alive, or leaving would be the right
  // answer.
  ASSERT_TRUE(crashed->wait_exit(2s));

  auto next = start(shared, "console-2.txt");
  EXPECT_FALSE(next->wait_exit(0ms));
  focused.take_focus();
  press_right();
  EXPECT_EQ(testing::receive_count(receiver, 2), (Messages{NEXT_1, NEXT_0}));
  close_cleanly(*next);
}

}  // namespace
}  // namespace quarnel
