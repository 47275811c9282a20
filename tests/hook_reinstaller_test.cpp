#include "core/hook_reinstaller.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/support/log_recorder.h"

namespace quarnel {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::LogLine;

// A hook that follows a script, one step for each run(): fail at once, or listen and then fail
// after a while; its last step listens until stop().
class ScriptedHook : public KeyHook {
 public:
  struct Step {
    bool listens;
    std::chrono::milliseconds listen_for{0};
  };

  explicit ScriptedHook(std::vector<Step> steps) : steps_(std::move(steps)) {}

  void run(const Callback&) override {
    std::unique_lock lock(mutex_);
    const std::size_t step = runs_.size();
    runs_.push_back({Clock::now(), {}});
    const bool last = step + 1 >= steps_.size();
    if (last || steps_[step].listens) {
      listening();
      if (last)
        changed_.wait(lock, [this] { return stopped_; });
      else
        changed_.wait_for(lock, steps_[step].listen_for, [this] { return stopped_; });
    }
    runs_.back().end = Clock::now();
    if (!stopped_) throw HookError("server X sparito");
  }

  void stop() override {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    changed_.notify_all();
  }

  // The pause before each run after the first: from the end of one run to the start of the next.
  std::vector<Clock::duration> pauses() {
    std::lock_guard lock(mutex_);
    std::vector<Clock::duration> pauses;
    for (std::size_t i = 1; i < runs_.size(); ++i)
      pauses.push_back(runs_[i].start - runs_[i - 1].end);
    return pauses;
  }

 private:
  struct Run {
    Clock::time_point start, end;
  };

  std::vector<Step> steps_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Run> runs_;
  bool stopped_ = false;
};

constexpr ScriptedHook::Step FAILS{false};
constexpr ScriptedHook::Step WORKS_A_WHILE{true, 30ms};
constexpr ScriptedHook::Step WORKS{true};

// The reinstaller on a thread of its own, as the listener runs it.
class Reinstalling {
 public:
  Reinstalling(std::vector<ScriptedHook::Step> steps, ReinstallPauses pauses)
      : hook(std::move(steps)), reinstaller_(hook, log.log(), pauses) {
    thread_ = std::thread([this] { reinstaller_.run([](Key) {}); });
  }
  ~Reinstalling() { stop(); }

  void stop() {
    reinstaller_.stop();
    if (thread_.joinable()) thread_.join();
  }

  ScriptedHook hook;
  testing::LogRecorder log;

 private:
  HookReinstaller reinstaller_;
  std::thread thread_;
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
    running.log.wait_for(c.logged.size());
    std::this_thread::sleep_for(100ms);  // room for a line too many
    running.stop();
    const auto lines = running.log.lines();
    ASSERT_EQ(lines.size(), c.logged.size()) << c.what << ": " << ::testing::PrintToString(lines);
    for (std::size_t i = 0; i < lines.size(); ++i)
      EXPECT_TRUE(lines[i].matches(c.logged[i])) << c.what << ": " << lines[i];
  }
}

TEST(HookReinstaller, PausesDoubleUpToTheLongestAndStartOverAfterAWorkingSpell) {
  Reinstalling running({FAILS, FAILS, FAILS, FAILS, FAILS, {true, 350ms}, WORKS}, {20ms, 160ms});
  running.log.wait_for(4, 5s);
  const std::vector<Clock::duration> pauses = running.hook.pauses();
  ASSERT_EQ(pauses.size(), 6u);
  const std::chrono::milliseconds at_least[] = {20ms, 40ms, 80ms, 160ms, 160ms};
  for (std::size_t i = 0; i < 5; ++i) EXPECT_GE(pauses[i], at_least[i]) << "pause " << i;
  // Had the pause gone on growing, it would be 160 ms here.
  EXPECT_LT(pauses[5], 120ms);
}

TEST(HookReinstaller, StopEndsALongPauseAtOnce) {
  Reinstalling running({FAILS, WORKS}, {10s, 30s});
  ASSERT_EQ(running.log.wait_for(1).size(), 1u);
  const auto asked = Clock::now();
  running.stop();
  EXPECT_LT(Clock::now() - asked, 500ms);
  EXPECT_EQ(running.hook.pauses().size(), 0u) << "the hook was installed again after stop()";
}

}  // namespace
}  // namespace quarnel
