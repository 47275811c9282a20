/*
 * Feeds the watch tables of rounds and compares its answers with the expected ones, then checks
 * which hook the replacement step leaves in place and what it logs. The watch is given two running
 * totals, not rounds, so the first test turns each round into increments of a sample before
 * asking. The second test supplies the factory of the new hook itself, with plain integers as
 * hooks, so it can make the installation fail at will.
 */
#include "core/keys/windows/silent_hook_watch.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/keys/key_hook.h"
#include "tests/support/log_recorder.h"

namespace quarnel {
namespace {

// One round of the watch: what happened since the round before, and whether the watch should
// call for a new hook. The mouse, moved, turned or clicked, changes nothing that the watch
// samples: that is the point, and MOUSE stands for such rounds.
struct Round {
  bool keys;   // the system delivered key events
  bool heard;  // the hook was called
  bool reinstall;
};

constexpr Round TYPED_UNHEARD{true, false, false};
// Expected at the third missed round since the hook was last heard; rounds without keys in between
// neither count nor reset.
constexpr Round TYPED_UNHEARD_REINSTALL{true, false, true};
constexpr Round HEARD{true, true, false};
constexpr Round MOUSE{false, false, false};
constexpr Round IDLE{false, false, false};

TEST(SilentHookWatch, CallsForANewHookOnlyAfterKeysTheHookMissed) {
  struct {
    const char* what;
    std::vector<Round> rounds;
  } cases[] = {
      {"typing that the hook hears", {HEARD, HEARD, HEARD, HEARD, HEARD}},
      {"nobody at the keyboard", {IDLE, IDLE, IDLE, IDLE, IDLE}},
      {"only the mouse: moves, wheel turns, clicks", {MOUSE, MOUSE, MOUSE, MOUSE, MOUSE}},
      {"typing that the hook misses",
       {TYPED_UNHEARD, TYPED_UNHEARD, TYPED_UNHEARD_REINSTALL, TYPED_UNHEARD, TYPED_UNHEARD}},
      {"a pause does not clear the suspicion",
       {TYPED_UNHEARD, IDLE, TYPED_UNHEARD, IDLE, TYPED_UNHEARD_REINSTALL}},
      {"nor does the mouse between missed keys",
       {TYPED_UNHEARD, MOUSE, TYPED_UNHEARD, MOUSE, TYPED_UNHEARD_REINSTALL}},
      {"a hook heard again clears it",
       {TYPED_UNHEARD, TYPED_UNHEARD, HEARD, TYPED_UNHEARD, TYPED_UNHEARD}},
      {"a hook that stays silent after reinstalling is reinstalled once",
       {TYPED_UNHEARD, TYPED_UNHEARD, TYPED_UNHEARD_REINSTALL, TYPED_UNHEARD, TYPED_UNHEARD,
        TYPED_UNHEARD, TYPED_UNHEARD, TYPED_UNHEARD}},
      {"a new spell after the hook was heard again is caught again",
       {TYPED_UNHEARD, TYPED_UNHEARD, TYPED_UNHEARD_REINSTALL, HEARD, TYPED_UNHEARD, TYPED_UNHEARD,
        TYPED_UNHEARD_REINSTALL}},
  };
  for (const auto& c : cases) {
    SilentHookWatch watch;
    // The totals start unequal and above zero, so that the changes between rounds, not the totals
    // themselves, have to decide.
    SilentHookWatch::Sample sample{40, 7};
    EXPECT_FALSE(watch.hook_went_silent(sample)) << c.what << ": the first round only looks";
    std::string expected, actual;
    for (const Round& round : c.rounds) {
      // Keys missed three times running take the sample from 40/7 through 44/7 and 48/7 to 52/7,
      // where the answer has to be true, giving "..R".
      if (round.keys) sample.keyboard_events += 4;
      if (round.heard) sample.hook_calls += 4;
      expected += round.reinstall ? 'R' : '.';
      actual += watch.hook_went_silent(sample) ? 'R' : '.';
    }
    EXPECT_EQ(actual, expected) << c.what;
  }
}

using Handle = std::unique_ptr<int>;

TEST(SilentHookWatch, AReinstallIsANoticeAndOnlyAFailedOneIsAnError) {
  struct {
    const char* what;
    bool installs;
    int kept;  // which hook is in place afterwards
    testing::LogLine logged;
  } cases[] = {
      {"the new hook goes in", true, 2, {"L'hook di tastiera non riceveva più tasti", false}},
      {"the system refuses it",
       false,
       1,
       {"L'hook di tastiera non riceve più tasti: accesso negato", true}},
  };
  for (const auto& c : cases) {
    testing::LogRecorder log;
    Handle hook = std::make_unique<int>(1);
    replace_silent_hook(
        hook,
        [&] {
          // Thrown before a new hook exists, so the old one, 1, has to stay in the handle; its
          // text is what follows the colon in the expected line.
          if (!c.installs) throw HookError("accesso negato");
          return std::make_unique<int>(2);
        },
        log.log());
    ASSERT_TRUE(hook) << c.what;
    EXPECT_EQ(*hook, c.kept) << c.what;
    const auto lines = log.lines();
    // Stops here on any other count, because the next check reads the first line.
    ASSERT_EQ(lines.size(), 1u) << c.what;
    EXPECT_TRUE(lines[0].matches(c.logged)) << c.what << ": " << lines[0];
  }
}

}  // namespace
}  // namespace quarnel
