#include "core/net/test_pair.h"

#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include "core/net/numeric_host.h"
#include "core/net/osc_sender.h"
#include "core/settings/destinations.h"
#include "core/settings/port.h"
#include "core/shown_text.h"

namespace quarnel {

namespace {

// How long the Test listens after its pair for a destination's answer that the port is closed:
// on a network the answer takes a round trip, on this machine it comes at once.
constexpr std::chrono::milliseconds PORT_CLOSED_WAIT(250);

constexpr std::chrono::milliseconds PAIR_GAP(50);

// One destination under test. The record's own goes unnamed in its lines, as it always has.
struct Tested {
  std::string name;  // "host:port" of a further destination; empty for the record's own
  Config record;     // its `ip` and `port`
  std::unique_ptr<ConnectedOSCSender> sender;
  std::optional<LogEntry> failure;

  void fail(const std::string& problem) {
    failure =
        LogEntry{"Errore invio test" + (name.empty() ? "" : " a " + name) + ": " + problem, true};
    sender.reset();
  }

  void send(const std::string& address) {
    if (!sender) return;
    try {
      sender->send(address, 1);
    } catch (const std::exception& e) {
      fail(e.what());
    }
  }
};

std::vector<Tested> destinations_of(const Config& cfg) {
  std::vector<Tested> tested;
  tested.push_back({"", cfg, nullptr, std::nullopt});
  for (const Destination& other : other_destinations(cfg))
    tested.push_back(
        {other.name(), Config{{"ip", other.host}, {"port", other.port}}, nullptr, std::nullopt});
  return tested;
}

// "host:port" of a destination, the record's own as its fields hold them.
std::string name_of(const Tested& destination) {
  if (!destination.name.empty()) return destination.name;
  return shown(required_text(destination.record, "ip")) + ":" +
         std::to_string(port_from_config(required(destination.record, "port")));
}

}  // namespace

std::vector<LogEntry> send_test_pair(const Config& cfg, HostResolver& resolver) {
  std::vector<Tested> tested = destinations_of(cfg);
  std::string next, prev;
  try {
    next = required_address(cfg, "next_message");
    prev = required_address(cfg, "prev_message");
  } catch (const std::exception& e) {
    return {{std::string("Errore invio test: ") + e.what(), true}};
  }
  for (Tested& destination : tested) {
    try {
      destination.sender = connected_sender_for(with_numeric_host(destination.record, resolver));
    } catch (const std::exception& e) {
      destination.fail(e.what());
    }
  }
  for (Tested& destination : tested) destination.send(next);
  std::this_thread::sleep_for(PAIR_GAP);
  for (Tested& destination : tested) destination.send(prev);

  // The answers travel at once for all: one wait serves them all.
  const auto answers_by = std::chrono::steady_clock::now() + PORT_CLOSED_WAIT;
  for (Tested& destination : tested) {
    if (!destination.sender) continue;
    try {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          answers_by - std::chrono::steady_clock::now());
      if (destination.sender->port_closed(std::max(left, std::chrono::milliseconds(0))))
        destination.failure = LogEntry{
            "Nessun programma riceve su " + name_of(destination) + " (porta chiusa).", true};
    } catch (const std::exception& e) {
      destination.fail(e.what());
    }
  }

  std::vector<LogEntry> lines;
  std::string reached;
  for (const Tested& destination : tested)
    if (!destination.failure) reached += (reached.empty() ? "" : ", ") + name_of(destination);
  if (!reached.empty())
    lines.push_back({tested.size() == 1 ? "Messaggi di test inviati."
                                        : "Messaggi di test inviati a " + reached + ".",
                     false});
  for (const Tested& destination : tested)
    if (destination.failure) lines.push_back(*destination.failure);
  return lines;
}

}  // namespace quarnel
