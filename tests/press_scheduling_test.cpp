#include <grp.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "core/net/osc_sender.h"
#include "core/press/key_listener.h"
#include "core/press/monotonic_sleep.h"
#include "core/press/press_priority.h"
#include "core/settings/config.h"
#include "tests/support/fake_key_hook.h"
#include "tests/support/log_recorder.h"

namespace quarnel {
namespace {

using namespace std::chrono_literals;

TEST(MonotonicSleep, WakesAtTheDeadlineNotBefore) {
  for (auto wait : {0ms, 1ms, 20ms}) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    sleep_until(deadline);
    EXPECT_GE(std::chrono::steady_clock::now(), deadline) << wait.count() << " ms";
  }
  sleep_until(std::chrono::steady_clock::now() - 1h);  // long past: returns at once
}

// Runs `body` on a fresh thread and returns what it returned, so the test's own thread keeps
// its scheduling.
template <typename Body>
auto on_own_thread(Body body) {
  decltype(body()) result{};
  std::thread([&] { result = body(); }).join();
  return result;
}

TEST(PressPriority, RaisedDirectlyWhenPermittedWithTheRunawayGuard) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root (CAP_SYS_NICE) to raise directly";
  bool grant_asked = false;
  const RealtimeGrant grant = [&](std::int64_t, int) {
    grant_asked = true;
    return std::string();
  };
  const auto [refusal, policy, priority] = on_own_thread([&] {
    const std::string refusal = raise_press_thread_priority(grant);
    sched_param param{};
    const int policy = sched_getscheduler(0);
    sched_getparam(0, &param);
    return std::tuple{refusal, policy, param.sched_priority};
  });
  EXPECT_EQ(refusal, "");
  EXPECT_FALSE(grant_asked);
  EXPECT_EQ(policy, SCHED_RR | SCHED_RESET_ON_FORK);
  EXPECT_EQ(priority, 1);

  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_RTTIME, &limit), 0);
  EXPECT_LE(limit.rlim_max, 200'000u);  // what RealtimeKit asks for
  EXPECT_LE(limit.rlim_cur, limit.rlim_max);
  struct sigaction action {};
  sigaction(SIGXCPU, nullptr, &action);
  EXPECT_NE(action.sa_handler, SIG_DFL) << "an overrun would end the process";
}

#if defined(__SANITIZE_THREAD__)
constexpr bool UNDER_THREAD_SANITIZER = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool UNDER_THREAD_SANITIZER = true;
#else
constexpr bool UNDER_THREAD_SANITIZER = false;
#endif
#else
constexpr bool UNDER_THREAD_SANITIZER = false;
#endif

TEST(PressPriority, AThreadThatNeverBlocksReturnsToOrdinarySchedulingAndTheProcessGoesOn) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root (CAP_SYS_NICE) to raise directly";
  if (UNDER_THREAD_SANITIZER)
    GTEST_SKIP() << "ThreadSanitizer holds signals back until its own call points; the spinning "
                    "thread would reach the hard limit, which ends the process";
  const auto [raised, demoted_after_spinning] = on_own_thread([] {
    const bool raised = raise_press_thread_priority({}).empty();
    const auto give_up = std::chrono::steady_clock::now() + 3s;
    while (sched_getscheduler(0) != SCHED_OTHER && std::chrono::steady_clock::now() < give_up) {
    }
    return std::pair{raised, sched_getscheduler(0) == SCHED_OTHER};
  });
  ASSERT_TRUE(raised);
  EXPECT_TRUE(demoted_after_spinning);
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_RTTIME, &limit), 0);
  EXPECT_LE(limit.rlim_cur, limit.rlim_max) << "the next overrun would meet the hard limit";
}

// Runs `body` in a child process that may not raise its own threads, as a desktop user's
// program; returns what the body returned, or a note of how the child failed.
std::string as_ordinary_user(const std::function<std::string()>& body) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return "pipe failed";
  const pid_t child = fork();
  if (child == 0) {
    close(pipe_fds[0]);
    const rlimit no_realtime{0, 0};
    if (setrlimit(RLIMIT_RTPRIO, &no_realtime) != 0) _exit(2);
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
                           setresuid(65534, 65534, 65534) != 0))
      _exit(3);
    const std::string out = body();
    const bool written =
        write(pipe_fds[1], out.data(), out.size()) == static_cast<ssize_t>(out.size());
    _exit(written ? 0 : 4);
  }
  close(pipe_fds[1]);
  std::string out;
  char buffer[512];
  ssize_t got = 0;
  while ((got = read(pipe_fds[0], buffer, sizeof buffer)) > 0) out.append(buffer, got);
  close(pipe_fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return "child failed with status " + std::to_string(status);
  return out;
}

struct RefusedCase {
  const char* name;
  bool has_grant;
  std::string grant_answer;  // empty: granted
  std::string expected;      // what the raise returns; "*" for any refusal
};

class NotPermitted : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(NotPermitted, AsksTheGrantForThisThreadAtTheLowestPriority) {
  const RefusedCase& c = GetParam();
  const std::string outcome = as_ordinary_user([&] {
    std::string asked = "grant not asked";
    const RealtimeGrant grant = [&](std::int64_t thread_id, int priority) {
      asked = thread_id == gettid() && priority == 1 ? "grant asked"
                                                     : "grant asked with wrong thread or priority";
      return c.grant_answer;
    };
    const std::string refusal = raise_press_thread_priority(c.has_grant ? grant : nullptr);
    return asked + "|" + refusal;
  });
  const std::string asked = c.has_grant ? "grant asked" : "grant not asked";
  ASSERT_TRUE(outcome.starts_with(asked + "|")) << outcome;
  const std::string refusal = outcome.substr(asked.size() + 1);
  if (c.expected == "*") {
    EXPECT_NE(refusal, "");
    EXPECT_NE(refusal.find(c.grant_answer), std::string::npos) << refusal;
  } else {
    EXPECT_EQ(refusal, c.expected);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NotPermitted,
    ::testing::Values(RefusedCase{"no_grant", false, "", "*"}, RefusedCase{"granted", true, "", ""},
                      RefusedCase{"grant_refuses", true, "RealtimeKit: not allowed", "*"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PressPriority, ListenerSaysOnceInWhiteThatItRunsAtOrdinaryPriority) {
  if (UNDER_THREAD_SANITIZER)
    GTEST_SKIP() << "ThreadSanitizer cannot start threads in the child of a process that has "
                    "threads, which is where this runs as an ordinary user";
  const std::string outcome = as_ordinary_user([] {
    testing::LogRecorder log;
    {
      KeyListener listener(log.log(), std::make_unique<FakeKeyHook>(), open_osc_sender,
                           std::make_shared<PublishedSettings>(),
                           [](std::int64_t, int) { return std::string("RealtimeKit: absent"); });
      listener.start();
      log.wait_for(2);  // the probe and a refusal; the end joins both threads
    }
    std::string priority_lines;
    for (const testing::LogLine& line : log.lines())
      if (line.text.starts_with("Priorità"))
        priority_lines += (line.error ? "[red] " : "[white] ") + line.text + "\n";
    return priority_lines;
  });
  EXPECT_TRUE(outcome.starts_with("[white] Priorità in tempo reale non disponibile (")) << outcome;
  EXPECT_NE(outcome.find("RealtimeKit: absent"), std::string::npos) << outcome;
  EXPECT_EQ(std::count(outcome.begin(), outcome.end(), '\n'), 1) << outcome;
}

}  // namespace
}  // namespace quarnel
