// Every reader of the settings judges a value as the others do: a file holding a setting that can
// never work gives no cue, no Test pair, no probe line that calls it fine, and a standing problem
// for the status; a file that works gives all of them. Each case is one file's text, read once
// into the one value, which each reader then takes.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/net/test_pair.h"
#include "core/press/key_listener.h"
#include "core/press/press_handler.h"
#include "core/settings/settings.h"
#include "tests/support/fake_key_hook.h"
#include "tests/support/log_recorder.h"
#include "tests/support/test_destination.h"

namespace quarnel {
namespace {

using namespace std::chrono_literals;

struct FileCase {
  const char* name;
  std::function<void(Config&)> edit;  // on the defaults aimed at the test's receiver
  bool works;                         // a press sends, the Test sends, the probe names it
};

void PrintTo(const FileCase& c, std::ostream* out) { *out << c.name; }

class EveryReader : public ::testing::TestWithParam<FileCase> {
 protected:
  // The file's text, as a hand edit leaves it.
  std::string file_text() {
    Config cfg = DEFAULT_CONFIG;
    cfg["port"] = receiver.port();
    GetParam().edit(cfg);
    return cfg.dump(4);
  }

  testing::TestDestination receiver;
  testing::LogRecorder log;
};

TEST_P(EveryReader, JudgesTheFileAsTheOthersDo) {
  const FileCase& c = GetParam();
  auto published = std::make_shared<PublishedSettings>(settings_from_text(file_text()));
  const std::shared_ptr<const Settings> settings = published->latest();

  // The status: a problem stands exactly when the value can never work.
  const bool standing = !settings->usable() || !settings->notices.empty();
  EXPECT_EQ(standing, !c.works) << ::testing::PrintToString(settings->notices) << " "
                                << settings->file_problem;

  // A press.
  HostResolver resolver(log.log());
  PressHandler handler(log.log(), receiver.sender(), resolver, *published);
  handler.handle(Key::right);
  handler.close_pulse();
  EXPECT_EQ(testing::receive_arrived(receiver).size(), c.works ? 2U : 0U) << "the press";

  // The Test.
  const std::vector<LogEntry> tested = send_test_pair(*settings, resolver);
  ASSERT_FALSE(tested.empty());
  EXPECT_EQ(tested.front().error, !c.works) << tested.front().text;
  EXPECT_EQ(testing::receive_count(receiver, c.works ? 2 : 0, 1s).size(), c.works ? 2U : 0U)
      << "the Test";

  // The start-up probe names the destination only when it works; for a file that cannot be
  // used at all it is silent, the window having said why.
  testing::LogRecorder probe_log;
  {
    KeyListener listener(probe_log.log(), std::make_unique<FakeKeyHook>(), receiver.sender(),
                         published);
    listener.start();
    if (settings->usable()) probe_log.wait_for(1);
  }
  const std::vector<testing::LogLine> probed = probe_log.lines();
  const bool named_fine =
      !probed.empty() && probed.front().text.starts_with("OSC client inizializzato su");
  EXPECT_EQ(named_fine, c.works) << ::testing::PrintToString(probed);
}

auto set(const char* key, Config value) {
  return [key, value](Config& cfg) { cfg[key] = value; };
}

INSTANTIATE_TEST_SUITE_P(
    Files, EveryReader,
    ::testing::Values(
        FileCase{"as_written_by_the_program", [](Config&) {}, true},
        FileCase{"port_as_text", [](Config& c) { c["port"] = c["port"].dump(); }, true},
        FileCase{"zero_padded_address", set("ip", "127.000.000.001"), false},
        FileCase{"short_address", set("ip", "127.1"), false},
        FileCase{"hexadecimal_address", set("ip", "0x7f.0.0.1"), false},
        FileCase{"port_zero", set("port", 0), false},
        FileCase{"port_past_65535", set("port", 65536), false},
        FileCase{"port_minus_one", set("port", -1), false},
        FileCase{"port_text_out_of_range", set("port", "99999"), false},
        FileCase{"empty_address", set("ip", ""), false},
        FileCase{"address_with_a_trailing_space", set("ip", "127.0.0.1 "), false},
        FileCase{"address_with_a_no_break_space", set("ip", "127.0.0.1\u00a0"), false},
        FileCase{"address_with_a_zero_width_space", set("ip", "127.0.0.1\u200b"), false},
        FileCase{"address_with_a_tab", set("ip", "127.0.0.1\t"), false},
        FileCase{"ipv6_loopback", set("ip", "::1"), false},
        FileCase{"address_as_a_number", set("ip", 127), false},
        FileCase{"toggle_mode_in_quotes", set("toggle_mode", "false"), false},
        FileCase{"next_key_missing", [](Config& c) { c.erase("next_key"); }, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quarnel
