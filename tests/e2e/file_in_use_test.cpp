// The settings file as other programs and people treat it while the built program runs: an
// editor saving while keys are typed, and hostile contents at start-up.
#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <atomic>
#include <functional>
#include <thread>

#include "tests/e2e/running_program.h"
#include "tests/support/focused_window.h"
#include "tests/support/hostile_files.h"
#include "tests/support/osc_receiver.h"
#include "tests/support/settings_for.h"
#include "tests/support/temp_dir.h"

namespace quarnel {
namespace {

using namespace std::chrono_literals;

struct HostileFile {
  const char* name;
  std::function<std::string()> content;

  friend void PrintTo(const HostileFile& c, std::ostream* out) { *out << c.name; }
};

class HostileFileAtStart : public ::testing::TestWithParam<HostileFile> {};

// The window's log says why in one red line (checked in the window's own suite); here the
// program comes up, hears keys, and closes at once.
TEST_P(HostileFileAtStart, ProgramComesUpAndClosesAtOnce) {
  testing::TempWorkDir dir;
  testing::FocusedWindow focused;
  testing::write_text(CONFIG_FILE, GetParam().content());
  testing::RunningProgram program(dir.path());
  ASSERT_NE(program.wait_for_window(), 0u);
  focused.take_focus();
  // The start-up probe has reported by the time the hook listens: its line is on its way to
  // the window ahead of the close request.
  ASSERT_TRUE(program.wait_until_listening()) << "the program's hook never listened";
  program.request_close();
  EXPECT_EQ(program.wait_exit(testing::CLOSE_LIMIT), 0);
  testing::expect_quiet_console(program);
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileFileAtStart,
                         ::testing::Values(HostileFile{"deeply_nested",
                                                       testing::deeply_nested_file},
                                           HostileFile{"long_host", testing::long_host_file}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quarnel
