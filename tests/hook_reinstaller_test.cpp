#include "core/press/hook_reinstaller.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/support/log_recorder.h"
#include "tests/support/manual_clock.h"

namespace quarnel {
namespace {

using namespace std::chrono_literals;
using testing::LogLine;
using testing::ManualClock;

// A hook that follows a script, one step for each run(): fail at once, or listen and then fail
// after a while of the clock's time; its last step listens until stop().
class ScriptedHook : public KeyHook {
 public:
  struct Step {
    bool listens;
    std::chrono::milliseconds listen_for{0};
  };

  ScriptedHook(std::vector<Step> steps, std::shared_ptr<ManualClock> clock)
      : steps_(std::move(steps)), clock_(std::move(clock)) {}

  void run(const Callback&) override {
    std::unique_lock lock(mutex_);
    const std::size_t step = runs_.size();
    runs_.push_back({clock_->now(), {}});
    const bool last = step + 1 >= steps_.size();
    if (last || steps_[step].listens) {
      listening();
      if (last) {
        listening_for_good_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return stopped_; });
      } else {
        clock_->advance(steps_[step].listen_for);  // keys heard all that while
      }
    }
    runs_.back().end = clock_->now();
    if (!stopped_) throw HookError("server X sparito");
  }

  void stop() override {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    changed_.notify_all();
  }

  // Waits until the script's last step listens: nothing can happen after that but stop().
  bool wait_for_last_step() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [this] { return listening_for_good_; });
  }

  // The pause before each run after the first: from the end of one run to the start of the next.
  std::vector<WaitClock::time_point::duration> pauses() {
    std::lock_guard lock(mutex_);
    std::vector<WaitClock::time_point::duration> pauses;
    for (std::size_t i = 1; i < runs_.size(); ++i)
      pauses.push_back(runs_[i].start - runs_[i - 1].end);
    return pauses;
  }

 private:
  struct Run {
    WaitClock::time_point start, end;
  };

  const std::vector<Step> steps_;
  const std::shared_ptr<ManualClock> clock_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Run> runs_;
  bool listening_for_good_ = false;
  bool stopped_ = false;
};

constexpr ScriptedHook::Step FAILS{false};
constexpr ScriptedHook::Step WORKS_A_WHILE{true, 30ms};
constexpr ScriptedHook::Step WORKS{true};

// The reinstaller on a thread of its own, as the listener runs it, on a clock of the test's: with
// `jump`, each pause ends as soon as it begins, the clock moved on by its length.
class Reinstalling {
 public:
  Reinstalling(std::vector<ScriptedHook::Step> steps, ReinstallPauses pauses, bool jump = true)
      : clock(std::make_shared<ManualClock>(jump)),
        hook(std::move(steps), clock),
        reinstaller_(hook, log.log(), pauses, clock) {
    ended_ = std::async(std::launch::async, [this] { reinstaller_.run([](const Press&) {}); });
  }
  ~Reinstalling() { stop(); }

  // Stops the reinstaller; true when its run() has returned within a time far past any pause
  // the test's clock lets pass.
  bool stop() {
    reinstaller_.stop();
    return ended_.wait_for(10s) == std::future_status::ready;
  }

  std::shared_ptr<ManualClock> clock;
  ScriptedHook hook;
  testing::LogRecorder log;

 private:
  HookReinstaller reinstaller_;
  std::future<void> ended_;
};

const LogLine RED{"Errore listener: server X sparito", true};
const LogLine WHITE{"Hook di tastiera reinstallato: i tasti sono di nuovo ascoltati.", false};

TEST(HookReinstaller, OneRedLinePerOutageAndOneWhiteLineWhenKeysAreHeardAgain) {
  struct {
    const char* what;
    std::vector<ScriptedHook::Step> steps;
    std::vector<LogLine> logged;
  } cases[] = {
      {"works from the start", {WORKS}, {}},
      {"cannot be installed at first", {FAILS, FAILS, FAILS, WORKS}, {RED, WHITE}},
      {"lost, then back", {WORKS_A_WHILE, FAILS, FAILS, WORKS}, {RED, WHITE}},
      {"lost twice", {WORKS_A_WHILE, FAILS, WORKS_A_WHILE, WORKS}, {RED, WHITE, RED, WHITE}},
  };
  for (const auto& c : cases) {
    Reinstalling running(c.steps, {5ms, 20ms});
    ASSERT_TRUE(running.hook.wait_for_last_step()) << c.what;
    ASSERT_TRUE(running.stop()) << c.what;
    const auto lines = running.log.lines();
    ASSERT_EQ(lines.size(), c.logged.size()) << c.what << ": " << ::testing::PrintToString(lines);
    for (std::size_t i = 0; i < lines.size(); ++i)
      EXPECT_TRUE(lines[i].matches(c.logged[i])) << c.what << ": " << lines[i];
  }
}

TEST(HookReinstaller, PausesDoubleUpToTheLongestAndStartOverAfterAWorkingSpellThatLong) {
  using Pauses = std::vector<WaitClock::time_point::duration>;
  const Pauses growing{20ms, 40ms, 80ms, 160ms, 160ms};
  struct {
    std::chrono::milliseconds spell;  // how long the hook listened after the fifth failure
    Pauses then;                      // the pauses after it ended, and after one more failure
  } cases[] = {{160ms, {20ms, 40ms}}, {350ms, {20ms, 40ms}}, {159ms, {160ms, 160ms}}};
  for (const auto& c : cases) {
    Reinstalling running({FAILS, FAILS, FAILS, FAILS, FAILS, {true, c.spell}, FAILS, WORKS},
                         {20ms, 160ms});
    ASSERT_TRUE(running.hook.wait_for_last_step());
    Pauses expected = growing;
    expected.insert(expected.end(), c.then.begin(), c.then.end());
    EXPECT_EQ(running.hook.pauses(), expected) << "after listening " << c.spell.count() << " ms";
  }
}

TEST(HookReinstaller, StopEndsAPauseWithoutWaitingForIt) {
  Reinstalling running({FAILS, WORKS}, {10s, 30s}, false);
  ASSERT_EQ(running.log.wait_for(1).size(), 1u);
  ASSERT_TRUE(running.clock->settle(1));  // the pause has begun
  const WaitClock::time_point asked = running.clock->now();
  EXPECT_TRUE(running.stop()) << "stop() did not end the pause";
  EXPECT_EQ(running.clock->now(), asked);  // no time went by: stop() ended it
  EXPECT_EQ(running.hook.pauses().size(), 0u) << "the hook was installed again after stop()";
}

}  // namespace
}  // namespace quarnel
