#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/log_fn.h"
#include "core/net/ipv4_lookup.h"
#include "core/wait_clock.h"

namespace quarnel {

// Turns a host name into its numeric address, or throws ResolveError with the reason. May block
// for as long as the name server takes; the resolver calls it only on its own thread.
using NameLookup = std::function<std::string(const std::string& host)>;

struct ResolverTiming {
  // The longest a send waits for a name that has no address yet.
  std::chrono::milliseconds first_wait = std::chrono::seconds(1);
  // How often a known name is looked up again in the background: a machine whose address moved
  // (a new DHCP lease, a backup that took over the name) gets its cues within this.
  std::chrono::milliseconds refresh = std::chrono::seconds(4);
  // How long the last good address stands in for a name that has stopped resolving.
  std::chrono::milliseconds keep_last_good = std::chrono::hours(1);
};

// What a press may know of a host name at once.
struct HostAnswer {
  std::optional<std::string> address;  // none while there is no address to send to
  std::optional<std::uint32_t> ipv4;   // the same, in network byte order, for a sender
  std::string error;                   // why the latest lookup failed; empty when none did
};

// Looks host names up on threads of their own, one for each name, so that a press never waits
// on a name server and no name waits for another's: a name is looked up when it is first met
// and again every `refresh`, and a send takes the latest answer at once. Only the names the
// settings hold are kept: one they no longer name is forgotten, never looked up or reported again.
// Numeric addresses never come here. Safe to call from any thread.
class HostResolver {
 public:
  explicit HostResolver(LogFn log, NameLookup lookup = lookup_ipv4, ResolverTiming timing = {},
                        std::shared_ptr<WaitClock> clock = steady_wait_clock());
  // Returns at once: a lookup still in progress is left to finish on its own.
  ~HostResolver();

  HostResolver(const HostResolver&) = delete;
  HostResolver& operator=(const HostResolver&) = delete;

  // The settings now name `hosts` (start-up, Apply): in_use, and for each name a lookup started
  // now, without waiting.
  void look_up(const std::vector<std::string>& hosts);

  // The hosts the settings name now (the main destination and the further ones), each time a
  // value of the settings is made (look_up). Every other name is forgotten at the lookup thread's
  // next turn, unless a send is waiting for it. Never waits, takes no lock. Until it is first
  // called, every name asked for is kept (up to a few more than a show's destinations).
  void in_use(const std::vector<std::string>& hosts);

  // The address to send to: `host` itself when it is numeric, otherwise the known address,
  // otherwise the answer of a fresh lookup, waited for at most `first_wait`, counted from the
  // first send that began waiting for it. Throws ResolveError with the lookup's reason, or when
  // the wait runs out. For the Test, which may wait; a press takes answer_now().
  std::string address_for(const std::string& host);

  // For a press: the latest answer for `host`, a name of the settings, as it stands; none before
  // its first answer (and for a numeric address, which needs none). Never waits, takes no lock
  // and allocates nothing, so that a press thread never waits for the lookup thread or the
  // window; it starts no lookup either: look_up() does, from a thread that may wait. An answer
  // stays valid while the resolver lives.
  const HostAnswer* answer_now(const std::string& host) const;

  // Whether a name of the settings has no address to send to, its lookup having failed: no cue
  // reaches it, and the status shows an error until it resolves. Never waits.
  bool name_failing() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace quarnel
