#include "core/net/host_resolver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "core/settings/destinations.h"
#include "core/settings/host_syntax.h"
#include "tests/support/log_recorder.h"
#include "tests/support/manual_clock.h"

namespace quarnel {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;
using testing::LogLine;
using testing::ManualClock;

const std::string HOST = "regia.local";

// In the same proportions as the real ones. The resolver counts them on the test's clock, so a
// case is exact to the millisecond and takes no time.
constexpr ResolverTiming TIMING{.first_wait = 400ms, .refresh = 100ms, .keep_last_good = 500ms};
// The same without a refresh in the test's time, for counting lookups.
constexpr ResolverTiming NO_REFRESH{.first_wait = 400ms, .refresh = 60s, .keep_last_good = 60s};

// What the injected lookup does at one call: take `delay` of the clock's time, then answer with
// an address, or fail when the address is empty.
struct Reply {
  milliseconds delay;
  std::string address;
};

// A lookup that gives its replies in turn, the last one from then on. Its state is shared with
// the resolver's thread, which may still be in a lookup when the test ends.
class ScriptedLookup {
 public:
  ScriptedLookup(std::vector<Reply> replies, std::shared_ptr<ManualClock> clock)
      : state_(std::make_shared<State>(std::move(replies), std::move(clock))) {}

  NameLookup function() const {
    return [state = state_](const std::string&) {
      const Reply reply = state->next();
      std::unique_lock lock(state->mutex);
      const WaitClock::time_point end = state->clock->now() + reply.delay;
      while (state->clock->now() < end) state->clock->wait_until(lock, state->answer, end);
      if (reply.address.empty()) throw ResolveError("nome sconosciuto");
      return reply.address;
    };
  }

  int calls() const { return state_->calls; }

 private:
  struct State {
    State(std::vector<Reply> r, std::shared_ptr<ManualClock> c)
        : replies(std::move(r)), clock(std::move(c)) {}
    Reply next() {
      const int call = calls++;
      return replies[std::min<std::size_t>(call, replies.size() - 1)];
    }
    const std::vector<Reply> replies;
    const std::shared_ptr<ManualClock> clock;
    std::atomic<int> calls = 0;
    std::mutex mutex;
    std::condition_variable answer;
  };
  std::shared_ptr<State> state_;
};

// What a send got, and how long it waited for it on the clock.
struct Outcome {
  std::string address;
  std::string error;
  WaitClock::time_point::duration waited;
};

// `count` sends at once, each on a thread of its own. The clock moves on from one deadline to
// the next only while all of them that have not returned, and the resolver's thread, wait.
std::vector<Outcome> send_together(HostResolver& resolver, ManualClock& clock, std::size_t count) {
  const WaitClock::time_point start = clock.now();
  std::vector<Outcome> outcomes(count);
  std::atomic<std::size_t> returned = 0;
  std::vector<std::thread> senders;
  for (Outcome& outcome : outcomes)
    senders.emplace_back([&, &mine = outcome] {
      try {
        mine.address = resolver.address_for(HOST);
      } catch (const ResolveError& e) {
        mine.error = e.what();
      }
      mine.waited = clock.now() - start;
      ++returned;
      clock.poke();
    });
  for (std::size_t left = count; left > 0; left = count - returned) {
    const bool settled = clock.settle(1 + left, [&] { return count - returned != left; });
    EXPECT_TRUE(settled) << "neither waiting nor done";
    if (!settled) break;
    if (count - returned == left) clock.advance_to_next_deadline();
  }
  for (std::thread& sender : senders) sender.join();
  return outcomes;
}

Outcome send(HostResolver& resolver, ManualClock& clock) {
  return send_together(resolver, clock, 1).front();
}

// One send through the resolver: how long after the previous one it is made, what it gets (an
// address, or an error whose text starts as given), and how long it waits for it.
struct Send {
  milliseconds after;
  std::string address;
  std::string error;
  milliseconds waited;
};

struct ResolverCase {
  const char* name;
  std::vector<Reply> replies;
  std::vector<Send> sends;
  std::vector<LogLine> logged;

  friend void PrintTo(const ResolverCase& c, std::ostream* out) { *out << c.name; }
};

class ResolverScript : public ::testing::TestWithParam<ResolverCase> {
 protected:
  testing::LogRecorder log;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
};

TEST_P(ResolverScript, EachSendGetsItsAnswerInTime) {
  const ResolverCase& c = GetParam();
  ScriptedLookup lookup(c.replies, clock);
  HostResolver resolver(log.log(), lookup.function(), TIMING, clock);

  for (std::size_t i = 0; i < c.sends.size(); ++i) {
    const Send& expected = c.sends[i];
    // Refreshes included, on the name's own lookup thread, which the first send starts.
    ASSERT_TRUE(clock->run_for(expected.after, i == 0 ? 0 : 1));
    const Outcome got = send(resolver, *clock);
    const std::string step = "send " + std::to_string(i + 1);
    EXPECT_EQ(got.address, expected.address) << step;
    if (expected.error.empty())
      EXPECT_EQ(got.error, "") << step;
    else
      EXPECT_TRUE(got.error.starts_with(expected.error)) << step << ": \"" << got.error << "\"";
    EXPECT_EQ(got.waited, expected.waited) << step;
  }

  ASSERT_TRUE(clock->settle(1));
  const std::vector<LogLine> logged = log.lines();
  ASSERT_EQ(logged.size(), c.logged.size()) << ::testing::PrintToString(logged);
  for (std::size_t i = 0; i < logged.size(); ++i)
    EXPECT_TRUE(logged[i].matches(c.logged[i])) << logged[i] << " vs " << c.logged[i];
}

const std::string TIMED_OUT = "risoluzione di regia.local oltre 400 ms";
const LogLine KEEPS_LAST_GOOD{
    "Risoluzione di regia.local non riuscita: nome sconosciuto. Uso l'ultimo indirizzo noto, "
    "10.0.0.7",
    true};

INSTANTIATE_TEST_SUITE_P(
    Cases, ResolverScript,
    ::testing::Values(
        ResolverCase{"instant",
                     {{0ms, "10.0.0.7"}},
                     {{0ms, "10.0.0.7", "", 0ms}, {0ms, "10.0.0.7", "", 0ms}},
                     {}},
        // Only the first send waits, as long as the lookup takes; the next one has the answer.
        ResolverCase{"slow",
                     {{250ms, "10.0.0.7"}},
                     {{0ms, "10.0.0.7", "", 250ms}, {0ms, "10.0.0.7", "", 0ms}},
                     {}},
        // The first send gives up at the bound instead of leaving late; one queued behind it
        // does not wait a second time; once the answer is in, sends go at once.
        ResolverCase{
            "slower_than_the_bound",
            {{1000ms, "10.0.0.7"}},
            {{0ms, "", TIMED_OUT, 400ms}, {0ms, "", TIMED_OUT, 0ms}, {900ms, "10.0.0.7", "", 0ms}},
            {}},
        // A name that never resolved is an error at every send, each with a fresh lookup, and
        // said once, as soon as the resolver knows: no cue reaches it.
        ResolverCase{"failing",
                     {{0ms, ""}},
                     {{0ms, "", "nome sconosciuto", 0ms}, {50ms, "", "nome sconosciuto", 0ms}},
                     {{"Risoluzione di regia.local non riuscita: nome sconosciuto. Nessun segnale "
                       "arriva a questo host finché il nome non si risolve.",
                       true}}},
        // The last good address stands in, said once, until it is too old.
        ResolverCase{"failing_after_success",
                     {{0ms, "10.0.0.7"}, {0ms, ""}},
                     {{0ms, "10.0.0.7", "", 0ms},
                      {250ms, "10.0.0.7", "", 0ms},
                      {750ms, "", "nome sconosciuto", 0ms}},
                     {KEEPS_LAST_GOOD,
                      {"Risoluzione di regia.local non riuscita da oltre 500 ms: l'ultimo "
                       "indirizzo noto, 10.0.0.7, non viene più usato",
                       true}}},
        // The background refresh picks up the name's new address, and says it works again.
        ResolverCase{
            "failing_then_moved",
            {{0ms, "10.0.0.7"}, {0ms, ""}, {0ms, "10.0.0.8"}},
            {{0ms, "10.0.0.7", "", 0ms}, {500ms, "10.0.0.8", "", 0ms}},
            {KEEPS_LAST_GOOD, {"Risoluzione di regia.local di nuovo riuscita: 10.0.0.8"}}}),
    [](const auto& info) { return std::string(info.param.name); });

// What a press would find for `host` now: its address, and why its latest lookup failed.
std::optional<std::string> address_now(const HostResolver& resolver, const std::string& host) {
  const HostAnswer* answer = resolver.answer_now(host);
  return answer ? answer->address : std::nullopt;
}

std::string error_now(const HostResolver& resolver, const std::string& host) {
  const HostAnswer* answer = resolver.answer_now(host);
  return answer ? answer->error : std::string();
}

class ResolverTest : public ::testing::Test {
 protected:
  testing::LogRecorder log;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
};

TEST_F(ResolverTest, NumericAddressesNeverReachTheLookup) {
  ScriptedLookup lookup({{0ms, "10.0.0.7"}}, clock);
  HostResolver resolver(log.log(), lookup.function(), TIMING, clock);
  for (const std::string host : {"192.168.1.20", ""}) {
    resolver.look_up({host});
    EXPECT_EQ(resolver.answer_now(host), nullptr);  // a press takes a numeric address as it is
    EXPECT_EQ(resolver.address_for(host), host);
  }
  // A lookup asked for would have started a lookup thread, which waits on the clock.
  EXPECT_EQ(clock->waits_begun(), 0u);
  EXPECT_EQ(lookup.calls(), 0);
}

TEST_F(ResolverTest, LookingUpAheadLeavesTheFirstSendNothingToWaitFor) {
  ScriptedLookup lookup({{250ms, "10.0.0.7"}}, clock);
  HostResolver resolver(log.log(), lookup.function(), NO_REFRESH, clock);
  resolver.look_up({HOST});
  EXPECT_EQ(address_now(resolver, HOST), std::nullopt);  // asked, never waited for
  ASSERT_TRUE(clock->run_for(250ms, 1));
  EXPECT_EQ(address_now(resolver, HOST), "10.0.0.7");
  const Outcome first = send(resolver, *clock);
  EXPECT_EQ(first.address, "10.0.0.7");
  EXPECT_EQ(first.waited, 0ms);
  EXPECT_EQ(lookup.calls(), 1);
}

TEST_F(ResolverTest, ClosingNeverWaitsForALookupUnderWay) {
  ScriptedLookup lookup({{2000ms, "10.0.0.7"}}, clock);
  auto resolver = std::make_unique<HostResolver>(log.log(), lookup.function(), NO_REFRESH, clock);
  resolver->look_up({HOST});
  ASSERT_TRUE(clock->settle(1));  // the lookup has begun, and takes the clock's time
  auto closed = std::async(std::launch::async, [&] { resolver.reset(); });
  EXPECT_EQ(closed.wait_for(10s), std::future_status::ready) << "closing waited for the lookup";
  clock->advance(2s);  // the lookup ends; its answer goes nowhere
  closed.wait();
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(ResolverTest, SendsWaitingTogetherShareOneLookupAndOneDeadline) {
  ScriptedLookup lookup({{250ms, "10.0.0.7"}}, clock);
  HostResolver resolver(log.log(), lookup.function(), NO_REFRESH, clock);
  for (const Outcome& outcome : send_together(resolver, *clock, 4)) {
    EXPECT_EQ(outcome.address, "10.0.0.7");
    EXPECT_EQ(outcome.waited, 250ms);
  }
  EXPECT_EQ(lookup.calls(), 1);
}

// Answers per name, counting the lookups of each: `host` answers `first` once, then fails.
class LookupByName {
 public:
  LookupByName(std::map<std::string, std::vector<Reply>> replies)
      : state_(std::make_shared<State>(std::move(replies))) {}

  NameLookup function() const {
    return [state = state_](const std::string& host) {
      Reply reply;
      {
        std::lock_guard lock(state->mutex);
        const std::vector<Reply>& replies = state->replies.at(host);
        const int call = state->calls[host]++;
        reply = replies[std::min<std::size_t>(call, replies.size() - 1)];
      }
      state->called.notify_all();
      std::this_thread::sleep_for(reply.delay);
      if (reply.address.empty()) throw ResolveError("nome sconosciuto");
      return reply.address;
    };
  }

  int calls(const std::string& host) const {
    std::lock_guard lock(state_->mutex);
    return state_->calls[host];
  }

  // Waits until `host` has been looked up `count` times; false when that takes over 5 s.
  bool wait_for_calls(const std::string& host, int count) const {
    std::unique_lock lock(state_->mutex);
    return state_->called.wait_for(lock, 5s, [&] { return state_->calls[host] >= count; });
  }

 private:
  struct State {
    explicit State(std::map<std::string, std::vector<Reply>> r) : replies(std::move(r)) {}
    const std::map<std::string, std::vector<Reply>> replies;
    std::mutex mutex;
    std::condition_variable called;
    std::map<std::string, int> calls;
  };
  std::shared_ptr<State> state_;
};

// A name the settings no longer hold is neither looked up again nor reported, although the
// last answer for it was a failure that would be reported for a name still in use.
TEST_F(ResolverTest, ANameDroppedFromTheSettingsIsNeitherLookedUpNorReportedAgain) {
  const std::string NEW_HOST = "luci.local";
  LookupByName lookup({{HOST, {{0ms, "10.0.0.7"}, {0ms, ""}}}, {NEW_HOST, {{0ms, "10.0.0.8"}}}});
  HostResolver resolver(log.log(), lookup.function(), TIMING);
  resolver.in_use({HOST});
  EXPECT_EQ(resolver.address_for(HOST), "10.0.0.7");

  resolver.in_use({NEW_HOST});  // the settings now name another host
  EXPECT_EQ(resolver.address_for(NEW_HOST), "10.0.0.8");
  // Refreshes of the new name are the evidence that the lookup thread has taken its turns.
  ASSERT_TRUE(lookup.wait_for_calls(NEW_HOST, 2));
  const int dropped_calls = lookup.calls(HOST);
  ASSERT_TRUE(lookup.wait_for_calls(NEW_HOST, 5));
  EXPECT_EQ(lookup.calls(HOST), dropped_calls);
  EXPECT_LE(dropped_calls, 2);  // the first, and at most one refresh already under way
  EXPECT_TRUE(log.lines().empty()) << ::testing::PrintToString(log.lines());
}

// Test sends to the window's record, which may name a host the file does not: that send still
// waits for its answer, and the name goes afterwards.
TEST_F(ResolverTest, ASendWaitingForANameNotInUseStillGetsItsAnswer) {
  LookupByName lookup({{HOST, {{250ms, "10.0.0.7"}}}});
  HostResolver resolver(log.log(), lookup.function(), NO_REFRESH);
  resolver.in_use({"10.0.0.9"});
  EXPECT_EQ(resolver.address_for(HOST), "10.0.0.7");
  EXPECT_EQ(lookup.calls(HOST), 1);
}

// Waits until `done` holds, for a few seconds at most; whether it came to hold.
template <typename Condition>
bool within_seconds(Condition done) {
  const auto give_up = std::chrono::steady_clock::now() + 10s;
  while (!done() && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(1ms);
  return done();
}

// What a press may take without waiting: the latest answer for the host the settings name, and
// nothing for any other name; reading it starts no lookup.
TEST_F(ResolverTest, APressTakesTheLatestAnswerForTheSettingsHostOnly) {
  const std::string OTHER = "luci.local";
  LookupByName lookup({{HOST, {{0ms, "10.0.0.7"}}}, {OTHER, {{0ms, ""}}}});
  HostResolver resolver(log.log(), lookup.function(), NO_REFRESH);
  for (const std::string numeric : {"192.168.1.20", ""})
    EXPECT_EQ(resolver.answer_now(numeric), nullptr);
  EXPECT_EQ(address_now(resolver, HOST), std::nullopt);

  resolver.look_up({HOST});
  ASSERT_TRUE(within_seconds([&] { return address_now(resolver, HOST) == "10.0.0.7"; }));
  resolver.look_up({OTHER});  // the settings name another host now
  ASSERT_TRUE(within_seconds([&] { return !error_now(resolver, OTHER).empty(); }));
  EXPECT_EQ(error_now(resolver, OTHER), "nome sconosciuto");
  EXPECT_EQ(address_now(resolver, OTHER), std::nullopt);
  EXPECT_EQ(address_now(resolver, HOST), std::nullopt);
  EXPECT_EQ(lookup.calls(HOST), 1);
}

// A show's main and backup machine, both by name: each answer stands beside the other, and a
// name dropped from the settings goes while the others stay.
TEST_F(ResolverTest, EachOfTheSettingsHostsHasAnAnswerOfItsOwn) {
  const std::string BACKUP = "backup.local", DROPPED = "luci.local";
  LookupByName lookup(
      {{HOST, {{0ms, "10.0.0.7"}}}, {BACKUP, {{0ms, "10.0.0.8"}}}, {DROPPED, {{0ms, "10.0.0.9"}}}});
  HostResolver resolver(log.log(), lookup.function(), NO_REFRESH);
  resolver.look_up({HOST, BACKUP, DROPPED});
  ASSERT_TRUE(within_seconds([&] {
    return address_now(resolver, HOST) == "10.0.0.7" &&
           address_now(resolver, BACKUP) == "10.0.0.8" &&
           address_now(resolver, DROPPED) == "10.0.0.9";
  }));

  resolver.in_use({HOST, BACKUP});  // settings that no longer name the third
  EXPECT_EQ(address_now(resolver, DROPPED), std::nullopt);
  EXPECT_EQ(address_now(resolver, HOST), "10.0.0.7");
  EXPECT_EQ(address_now(resolver, BACKUP), "10.0.0.8");
}

// As many names as a record may have destinations: each keeps an answer of its own.
TEST_F(ResolverTest, EveryNameOfAFullRecordHasItsAnswer) {
  std::map<std::string, std::vector<Reply>> answers;
  std::vector<std::string> names;
  for (std::size_t n = 1; n <= MAX_DESTINATIONS; ++n) {
    names.push_back("pc" + std::to_string(n) + ".local");
    answers[names.back()] = {{0ms, "10.0.0." + std::to_string(n)}};
  }
  LookupByName lookup(answers);
  HostResolver resolver(log.log(), lookup.function(), NO_REFRESH);
  resolver.look_up({names});
  resolver.in_use({names});
  EXPECT_TRUE(within_seconds([&] {
    for (std::size_t n = 1; n <= names.size(); ++n)
      if (address_now(resolver, names[n - 1]) != "10.0.0." + std::to_string(n)) return false;
    return true;
  }));
}

// The lookup thread holds the resolver's lock while it tells the window that a name stopped
// resolving; a window slow to take the line must not hold up a press meanwhile.
TEST_F(ResolverTest, APressNeverWaitsForTheLockTheLookupThreadHolds) {
  LookupByName lookup({{HOST, {{0ms, "10.0.0.7"}, {0ms, ""}}}});
  std::promise<void> logging, window_free;
  std::shared_future<void> free = window_free.get_future().share();
  std::atomic<bool> first_line = true;
  HostResolver resolver(
      [&, free](const std::string&, bool) {
        if (!first_line.exchange(false)) return;
        logging.set_value();
        free.wait();
      },
      lookup.function(), TIMING);
  resolver.look_up({HOST});
  logging.get_future().wait();  // the refresh failed; the lookup thread is in the log's call

  auto answer = std::async(std::launch::async, [&] { return address_now(resolver, HOST); });
  const bool at_once = answer.wait_for(10s) == std::future_status::ready;
  window_free.set_value();
  ASSERT_TRUE(at_once) << "the press waited for the lookup thread";
  EXPECT_EQ(answer.get(), "10.0.0.7");
}

// A value no name server takes is refused before a lookup, and never quoted whole.
TEST_F(ResolverTest, AHostNamePastTheLimitIsRefusedAtOnce) {
  const std::string huge(900'000, 'a');
  try {
    lookup_ipv4(huge);
    FAIL() << "looked up";
  } catch (const ResolveError& e) {
    EXPECT_EQ(std::string(e.what()), "l'host supera 253 caratteri");
  }
}

struct NumericCase {
  const char* host;
  bool numeric;
};

class NumericHost : public ::testing::TestWithParam<NumericCase> {};

// Only an address written in full is numeric: the system's own reading of "127.1" and of
// leading zeros (octal) would send elsewhere than the user reads.
TEST_P(NumericHost, IsNumericOnlyWhenWrittenInFull) {
  EXPECT_EQ(ipv4_address(GetParam().host).has_value(), GetParam().numeric) << GetParam().host;
  if (GetParam().numeric) {
    EXPECT_EQ(ipv4_text(*ipv4_address(GetParam().host)), GetParam().host);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NumericHost,
    ::testing::Values(NumericCase{"10.0.0.5", true}, NumericCase{"255.255.255.255", true},
                      NumericCase{"127.1", false}, NumericCase{"127.000.000.010", false},
                      NumericCase{"0x7f.0.0.1", false}, NumericCase{"localhost", false},
                      NumericCase{"regia.local", false}, NumericCase{"10.0.0.256", false},
                      NumericCase{"::1", false}, NumericCase{"", false}));

TEST(SystemLookup, FindsIPv4OnlyAsLibloDoes) {
  EXPECT_EQ(lookup_ipv4("localhost"), "127.0.0.1");
  EXPECT_THROW(lookup_ipv4("::1"), ResolveError);
  EXPECT_THROW(lookup_ipv4("no-such-host.invalid"), ResolveError);
}

}  // namespace
}  // namespace quarnel
