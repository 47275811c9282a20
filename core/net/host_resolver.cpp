#include "core/net/host_resolver.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "core/settings/destinations.h"
#include "core/settings/host_syntax.h"
#include "core/shown_text.h"

namespace quarnel {

namespace {

using Clock = std::chrono::steady_clock;

// Names kept at one time: the settings' hosts, one for each destination at most. Once the
// settings' hosts are known, the others go at the lookup thread's next turn; this bounds the
// table before that, and between two turns.
constexpr std::size_t MAX_NAMES = MAX_DESTINATIONS;

// The settings' hosts, as one word a press may write without a lock: a bit for each name, and
// TOLD once any set has been told (none told: every name is kept). Two names on one bit only
// keep a forgotten name a little longer.
using NameSet = std::uint64_t;
constexpr NameSet TOLD = NameSet{1} << 63;

// A numeric address needs no lookup; an empty host is no name.
bool needs_no_lookup(const std::string& host) { return host.empty() || ipv4_address(host); }

NameSet bit_of(const std::string& host) {
  return NameSet{1} << (std::hash<std::string>{}(host) % 63);
}

std::string duration_text(std::chrono::milliseconds duration) {
  const auto ms = duration.count();
  if (ms % 60000 == 0) return std::to_string(ms / 60000) + " min";
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
  return std::to_string(ms) + " ms";
}

}  // namespace

// Everything the lookup thread shares with the senders. The thread holds it too, so it may
// outlive the HostResolver while a lookup that cannot be interrupted finishes.
struct HostResolver::State : std::enable_shared_from_this<HostResolver::State> {
  struct Entry {
    std::uint64_t generation = 0;        // which lookup thread is this entry's
    std::optional<std::string> address;  // the last good answer, while it is kept
    Clock::time_point good_at;
    std::string error;                               // why the latest lookup failed, if it did
    bool queued = false;                             // a lookup is waiting or running
    std::uint64_t answers = 0;                       // lookups finished so far
    std::optional<Clock::time_point> wait_deadline;  // set by the first send that waits
    Clock::time_point next_refresh;
    Clock::time_point last_used;
    bool outage_reported = false;  // the log already says the last good address stands in
    std::string failure_reported;  // the failure the log last said of a name with no address
    int waiting = 0;               // sends waiting for an answer; the entry stays while they do
  };

  LogFn log;
  NameLookup lookup;
  ResolverTiming timing;
  std::shared_ptr<WaitClock> clock;

  std::mutex mutex;
  std::condition_variable work;      // wakes the lookup threads
  std::condition_variable answered;  // wakes the senders waiting for a first answer
  std::map<std::string, Entry> entries;
  std::uint64_t generations = 0;
  bool stopped = false;
  std::atomic<bool> names_failing = false;
  std::atomic<NameSet> hosts_in_use = 0;

  // What a press reads without a lock: the latest answer for each of the settings' hosts, one
  // slot a name. A press may be reading an answer while a newer one is published, so none is
  // freed while the resolver lives; an answer is made only when it differs from every one kept,
  // so they are as many as the distinct answers met (a few).
  struct Published {
    std::string host;
    HostAnswer answer;
    bool operator==(const Published& other) const {
      return host == other.host && answer.address == other.answer.address &&
             answer.error == other.answer.error;
    }
  };
  std::array<std::atomic<const Published*>, MAX_NAMES> published{};
  std::vector<std::unique_ptr<const Published>> kept_answers;

  bool in_use(const std::string& host) const {
    const NameSet told = hosts_in_use.load();
    return told == 0 || (told & bit_of(host)) != 0;
  }

  // The rest runs with `mutex` held.
  Entry& use(const std::string& host);
  void enqueue(Entry& entry);
  void record(const std::string& host, const std::optional<std::string>& address,
              const std::string& error);
  void publish(const std::string& host, const Entry& entry);
  void count_failing();

  // The lookup thread of one name, for as long as its entry `generation` stands: each name is
  // looked up on its own, so a name server that never answers for one costs the others nothing.
  void run(const std::string& host, std::uint64_t generation);
};

HostResolver::State::Entry& HostResolver::State::use(const std::string& host) {
  auto [entry, added] = entries.try_emplace(host);
  entry->second.last_used = clock->now();
  if (added) {
    entry->second.generation = ++generations;
    entry->second.queued = true;
    // Not joined: a lookup cannot be interrupted and may last the name server's whole timeout,
    // which must not hold up the window's closing. The thread ends once its entry is gone.
    std::thread([state = shared_from_this(), host, generation = entry->second.generation] {
      state->run(host, generation);
    }).detach();
    if (entries.size() > MAX_NAMES) {
      auto oldest = entries.end();
      for (auto it = entries.begin(); it != entries.end(); ++it)
        if (it != entry && it->second.waiting == 0 &&
            (oldest == entries.end() || it->second.last_used < oldest->second.last_used))
          oldest = it;
      if (oldest != entries.end()) entries.erase(oldest);
    }
  }
  return entry->second;
}

void HostResolver::State::enqueue(Entry& entry) {
  if (entry.queued) return;
  entry.queued = true;
  clock->notify_all(work);
}

void HostResolver::State::record(const std::string& host, const std::optional<std::string>& address,
                                 const std::string& error) {
  auto found = entries.find(host);
  if (found == entries.end()) return;  // forgotten while it was being looked up
  Entry& entry = found->second;
  // Dropped from the settings while it was looked up: nothing more to say about it.
  const bool named = in_use(host);
  if (!named && entry.waiting == 0) {
    entries.erase(found);
    return;
  }
  const auto now = clock->now();
  entry.queued = false;
  entry.wait_deadline.reset();
  ++entry.answers;
  entry.next_refresh = now + timing.refresh;

  // Said once the state is counted, so that the status each line sets reads it.
  std::vector<std::pair<std::string, bool>> lines;
  const auto say = [&lines](std::string text, bool error) {
    lines.emplace_back(std::move(text), error);
  };
  if (address) {
    if ((entry.outage_reported || !entry.failure_reported.empty()) && named)
      say("Risoluzione di " + shown(host) + " di nuovo riuscita: " + *address, false);
    else if (entry.address && *entry.address != *address && named)
      say("L'indirizzo di " + shown(host) + " è cambiato: i segnali vanno ora a " + *address +
              " (prima " + *entry.address + ")",
          false);
    entry.address = address;
    entry.good_at = now;
    entry.error.clear();
    entry.outage_reported = false;
    entry.failure_reported.clear();
  } else {
    entry.error = error;
    if (entry.address && now - entry.good_at > timing.keep_last_good) {
      if (named)
        say("Risoluzione di " + shown(host) + " non riuscita da oltre " +
                duration_text(timing.keep_last_good) + ": l'ultimo indirizzo noto, " +
                *entry.address + ", non viene più usato",
            true);
      entry.address.reset();
      entry.failure_reported = error;
    } else if (entry.address && !entry.outage_reported && named) {
      say("Risoluzione di " + shown(host) + " non riuscita: " + shown(error) +
              ". Uso l'ultimo indirizzo noto, " + *entry.address,
          true);
      entry.outage_reported = true;
    } else if (!entry.address && named && entry.failure_reported != error) {
      // A name without an address gets no cue at all: said at once, not first at a press.
      say("Risoluzione di " + shown(host) + " non riuscita: " + shown(error) +
              ". Nessun segnale arriva a questo host finché il nome non si risolve.",
          true);
      entry.failure_reported = error;
    }
  }
  publish(host, entry);
  count_failing();
  for (auto& [text, error] : lines) log(text, error);
  clock->notify_all(answered);
}

void HostResolver::State::count_failing() {
  names_failing = std::any_of(entries.begin(), entries.end(), [&](const auto& item) {
    return in_use(item.first) && !item.second.address && !item.second.error.empty();
  });
}

void HostResolver::State::publish(const std::string& host, const Entry& entry) {
  if (!in_use(host) || entry.answers == 0) return;  // a press only asks for the settings' hosts
  std::optional<std::uint32_t> ipv4;
  if (entry.address) ipv4 = ipv4_address(*entry.address);
  Published latest{host, {entry.address, ipv4, entry.address ? std::string() : entry.error}};
  const Published* answer = nullptr;
  for (const auto& kept : kept_answers)
    if (*kept == latest) answer = kept.get();
  if (!answer) {
    kept_answers.push_back(std::make_unique<const Published>(std::move(latest)));
    answer = kept_answers.back().get();
  }
  // The host's own slot, else one whose host is gone from the table.
  std::atomic<const Published*>* slot = nullptr;
  for (auto& candidate : published) {
    const Published* held = candidate.load(std::memory_order_relaxed);
    if (held && held->host == host) {
      slot = &candidate;
      break;
    }
    if (!slot && (!held || !entries.contains(held->host))) slot = &candidate;
  }
  if (slot) slot->store(answer, std::memory_order_release);
}

void HostResolver::State::run(const std::string& host, std::uint64_t generation) {
  std::unique_lock lock(mutex);
  while (!stopped) {
    const auto found = entries.find(host);
    if (found == entries.end() || found->second.generation != generation) return;
    Entry& entry = found->second;
    // A name the settings no longer hold goes, unless a send is still waiting for it.
    if (entry.waiting == 0 && !in_use(host)) {
      entries.erase(found);
      count_failing();
      return;
    }
    if (entry.queued) {
      lock.unlock();
      std::optional<std::string> address;
      std::string error;
      try {
        address = lookup(host);
      } catch (const std::exception& e) {
        error = e.what();
      } catch (...) {
        error = "errore sconosciuto";
      }
      lock.lock();
      // Log lines go out under the lock, so none follows the owner's end.
      if (!stopped) record(host, address, error);
      continue;
    }
    if (entry.next_refresh <= clock->now())
      entry.queued = true;
    else
      clock->wait_until(lock, work, entry.next_refresh);
  }
}

HostResolver::HostResolver(LogFn log, NameLookup lookup, ResolverTiming timing,
                           std::shared_ptr<WaitClock> clock)
    : state_(std::make_shared<State>()) {
  state_->log = std::move(log);
  state_->lookup = std::move(lookup);
  state_->timing = timing;
  state_->clock = std::move(clock);
}

HostResolver::~HostResolver() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopped = true;
  }
  state_->clock->notify_all(state_->work);
}

void HostResolver::look_up(const std::vector<std::string>& hosts) {
  in_use(hosts);
  std::lock_guard lock(state_->mutex);
  for (const std::string& host : hosts) {
    if (needs_no_lookup(host)) continue;
    State::Entry& entry = state_->use(host);
    state_->publish(host, entry);  // a name met again has its answer at once
    state_->enqueue(entry);
  }
}

void HostResolver::in_use(const std::vector<std::string>& hosts) {
  NameSet names = TOLD;
  for (const std::string& host : hosts) names |= bit_of(host);
  state_->hosts_in_use = names;
}

bool HostResolver::name_failing() const { return state_->names_failing; }

const HostAnswer* HostResolver::answer_now(const std::string& host) const {
  if (!state_->in_use(host)) return nullptr;
  for (const auto& slot : state_->published) {
    const State::Published* latest = slot.load(std::memory_order_acquire);
    if (latest && latest->host == host) return &latest->answer;
  }
  return nullptr;
}

std::string HostResolver::address_for(const std::string& host) {
  if (needs_no_lookup(host)) return host;
  State& state = *state_;
  std::unique_lock lock(state.mutex);
  State::Entry& entry = state.use(host);
  if (entry.address) return *entry.address;

  // No address: this send waits for a fresh answer (a name that failed is asked again), but
  // never past the deadline the first waiting send set, so presses queued behind it cannot
  // leave late one after another.
  state.enqueue(entry);
  if (!entry.wait_deadline) entry.wait_deadline = state.clock->now() + state.timing.first_wait;
  const Clock::time_point deadline = *entry.wait_deadline;
  const std::uint64_t answers_before = entry.answers;
  auto current = [&]() -> State::Entry* {
    auto found = state.entries.find(host);
    return found == state.entries.end() ? nullptr : &found->second;
  };
  const auto answered = [&] {
    const State::Entry* now = current();
    return !now || now->answers != answers_before;
  };
  ++entry.waiting;
  while (!answered() && state.clock->now() < deadline)
    state.clock->wait_until(lock, state.answered, deadline);

  State::Entry* answer = current();
  if (answer) --answer->waiting;
  if (answer && answer->address) return *answer->address;
  if (answer && answer->answers != answers_before) throw ResolveError(answer->error);
  throw ResolveError("risoluzione di " + shown(host) + " oltre " +
                     duration_text(state.timing.first_wait));
}

}  // namespace quarnel
