#include "core/host_resolver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "tests/support/log_recorder.h"

namespace quarnel {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::LogLine;

const std::string HOST = "regia.local";

// Short enough for a test, in the same proportions as the real ones.
constexpr ResolverTiming TIMING{.first_wait = 400ms, .refresh = 100ms, .keep_last_good = 500ms};
// The same without a refresh in the test's time, for counting lookups.
constexpr ResolverTiming NO_REFRESH{.first_wait = 400ms, .refresh = 60s, .keep_last_good = 60s};

// What the injected lookup does at one call: wait, then answer with an address, or fail when
// the address is empty.
struct Reply {
  std::chrono::milliseconds delay;
  std::string address;
};

// A lookup that gives its replies in turn, the last one from then on. Its state is shared with
// the resolver's thread, which may finish a lookup after the test has ended.
class ScriptedLookup {
 public:
  explicit ScriptedLookup(std::vector<Reply> replies)
      : state_(std::make_shared<State>(std::move(replies))) {}

  NameLookup function() const {
    return [state = state_](const std::string&) {
      const Reply reply = state->next();
      std::this_thread::sleep_for(reply.delay);
      if (reply.address.empty()) throw ResolveError("nome sconosciuto");
      return reply.address;
    };
  }

  int calls() const { return state_->calls; }

 private:
  struct State {
    explicit State(std::vector<Reply> r) : replies(std::move(r)) {}
    Reply next() {
      const int call = calls++;
      return replies[std::min<std::size_t>(call, replies.size() - 1)];
    }
    const std::vector<Reply> replies;
    std::atomic<int> calls = 0;
  };
  std::shared_ptr<State> state_;
};

enum class Wait { at_once, for_lookup };

// One send through the resolver: how long after the previous one it is made, what it gets (an
// address, or an error whose text starts as given), and whether it may wait.
struct Send {
  std::chrono::milliseconds after;
  std::string address;
  std::string error;
  Wait wait;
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
};

TEST_P(ResolverScript, EachSendGetsItsAnswerInTime) {
  const ResolverCase& c = GetParam();
  ScriptedLookup lookup(c.replies);
  HostResolver resolver(log.log(), lookup.function(), TIMING);

  for (std::size_t i = 0; i < c.sends.size(); ++i) {
    const Send& send = c.sends[i];
    std::this_thread::sleep_for(send.after);
    std::string address, error;
    const auto start = Clock::now();
    try {
      address = resolver.address_for(HOST);
    } catch (const ResolveError& e) {
      error = e.what();
    }
    const auto took = Clock::now() - start;
    const std::string step =
        "send " + std::to_string(i + 1) + ", waited " +
        std::to_string(std::chrono::duration<double, std::milli>(took).count()) + " ms";
    EXPECT_EQ(address, send.address) << step;
    if (send.error.empty())
      EXPECT_EQ(error, "") << step;
    else
      EXPECT_TRUE(error.starts_with(send.error)) << step << ": \"" << error << "\"";
    if (send.wait == Wait::at_once) {
      EXPECT_LT(took, 150ms) << step;
    } else {
      EXPECT_GE(took, 150ms) << step;
      EXPECT_LT(took, TIMING.first_wait + 150ms) << step;
    }
  }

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
                     {{0ms, "10.0.0.7", "", Wait::at_once}, {0ms, "10.0.0.7", "", Wait::at_once}},
                     {}},
        // Only the first send waits; the next one has the answer.
        ResolverCase{
            "slow",
            {{250ms, "10.0.0.7"}},
            {{0ms, "10.0.0.7", "", Wait::for_lookup}, {0ms, "10.0.0.7", "", Wait::at_once}},
            {}},
        // The first send gives up at the bound instead of leaving late; one queued behind it
        // does not wait a second time; once the answer is in, sends go at once.
        ResolverCase{"slower_than_the_bound",
                     {{1000ms, "10.0.0.7"}},
                     {{0ms, "", TIMED_OUT, Wait::for_lookup},
                      {0ms, "", TIMED_OUT, Wait::at_once},
                      {900ms, "10.0.0.7", "", Wait::at_once}},
                     {}},
        // A name that never resolved is an error at every send, each with a fresh lookup.
        ResolverCase{"failing",
                     {{0ms, ""}},
                     {{0ms, "", "nome sconosciuto", Wait::at_once},
                      {50ms, "", "nome sconosciuto", Wait::at_once}},
                     {}},
        // The last good address stands in, said once, until it is too old.
        ResolverCase{"failing_after_success",
                     {{0ms, "10.0.0.7"}, {0ms, ""}},
                     {{0ms, "10.0.0.7", "", Wait::at_once},
                      {250ms, "10.0.0.7", "", Wait::at_once},
                      {750ms, "", "nome sconosciuto", Wait::at_once}},
                     {KEEPS_LAST_GOOD,
                      {"Risoluzione di regia.local non riuscita da oltre 500 ms: l'ultimo "
                       "indirizzo noto, 10.0.0.7, non viene più usato",
                       true}}},
        // The background refresh picks up the name's new address, and says it works again.
        ResolverCase{
            "failing_then_moved",
            {{0ms, "10.0.0.7"}, {0ms, ""}, {0ms, "10.0.0.8"}},
            {{0ms, "10.0.0.7", "", Wait::at_once}, {500ms, "10.0.0.8", "", Wait::at_once}},
            {KEEPS_LAST_GOOD, {"Risoluzione di regia.local di nuovo riuscita: 10.0.0.8"}}}),
    [](const auto& info) { return std::string(info.param.name); });

class ResolverTest : public ::testing::Test {
 protected:
  testing::LogRecorder log;
};

TEST_F(ResolverTest, NumericAddressesNeverReachTheLookup) {
  ScriptedLookup lookup({{0ms, "10.0.0.7"}});
  HostResolver resolver(log.log(), lookup.function(), TIMING);
  for (const std::string host : {"192.168.1.20", "127.1", ""}) {
    resolver.look_up(host);
    EXPECT_EQ(resolver.known_address(host), host);
    EXPECT_EQ(resolver.address_for(host), host);
  }
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(lookup.calls(), 0);
}

TEST_F(ResolverTest, LookingUpAheadLeavesTheFirstSendNothingToWaitFor) {
  ScriptedLookup lookup({{250ms, "10.0.0.7"}});
  HostResolver resolver(log.log(), lookup.function(), NO_REFRESH);
  resolver.look_up(HOST);
  EXPECT_EQ(resolver.known_address(HOST), std::nullopt);  // asked, never waited for
  std::this_thread::sleep_for(400ms);
  const auto start = Clock::now();
  EXPECT_EQ(resolver.known_address(HOST), "10.0.0.7");
  EXPECT_EQ(resolver.address_for(HOST), "10.0.0.7");
  EXPECT_LT(Clock::now() - start, 50ms);
  EXPECT_EQ(lookup.calls(), 1);
}

TEST_F(ResolverTest, ClosingNeverWaitsForALookupUnderWay) {
  ScriptedLookup lookup({{2000ms, "10.0.0.7"}});
  const auto start = Clock::now();
  {
    HostResolver resolver(log.log(), lookup.function(), NO_REFRESH);
    resolver.look_up(HOST);
    std::this_thread::sleep_for(50ms);  // the lookup has begun
  }
  EXPECT_LT(Clock::now() - start, 500ms);
}

TEST_F(ResolverTest, SendsWaitingTogetherShareOneLookupAndOneDeadline) {
  ScriptedLookup lookup({{250ms, "10.0.0.7"}});
  HostResolver resolver(log.log(), lookup.function(), NO_REFRESH);
  std::vector<std::thread> senders;
  std::mutex mutex;
  std::vector<std::string> addresses;
  for (int i = 0; i < 4; ++i)
    senders.emplace_back([&] {
      std::string address = resolver.address_for(HOST);
      std::lock_guard lock(mutex);
      addresses.push_back(address);
    });
  for (std::thread& sender : senders) sender.join();
  EXPECT_EQ(addresses, std::vector<std::string>(4, "10.0.0.7"));
  EXPECT_EQ(lookup.calls(), 1);
}

struct NumericCase {
  const char* host;
  bool numeric;
};

class NumericHost : public ::testing::TestWithParam<NumericCase> {};

TEST_P(NumericHost, IsToldFromANameAsTheSystemReadsIt) {
  EXPECT_EQ(is_numeric_ipv4(GetParam().host), GetParam().numeric) << GetParam().host;
}

INSTANTIATE_TEST_SUITE_P(Cases, NumericHost,
                         ::testing::Values(NumericCase{"10.0.0.5", true},
                                           NumericCase{"127.1", true},
                                           NumericCase{"localhost", false},
                                           NumericCase{"regia.local", false},
                                           NumericCase{"10.0.0.256", false},
                                           NumericCase{"::1", false}, NumericCase{"", false}));

TEST(SystemLookup, FindsIPv4OnlyAsLibloDoes) {
  EXPECT_EQ(lookup_ipv4("localhost"), "127.0.0.1");
  EXPECT_THROW(lookup_ipv4("::1"), ResolveError);
  EXPECT_THROW(lookup_ipv4("no-such-host.invalid"), ResolveError);
}

}  // namespace
}  // namespace quarnel
