#include "core/net/test_pair.h"

#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include "core/net/osc_sender.h"
#include "core/settings/host_syntax.h"

namespace quarnel {

namespace {

// How long the Test listens after its pair for a destination's answer that the port is closed:
// on a network the answer takes a round trip, on this machine it comes at once.
constexpr std::chrono::milliseconds PORT_CLOSED_WAIT(250);

constexpr std::chrono::milliseconds PAIR_GAP(50);

// One destination under test. The record's own goes unnamed in its lines, as it always has.
struct Tested {
  const Destination& destination;
  bool main;
  std::unique_ptr<ConnectedOSCSender> sender;
  std::optional<LogEntry> failure;

  void fail(const std::string& problem) {
    failure = LogEntry{
        "Errore invio test" + (main ? "" : " a " + destination.name()) + ": " + problem, true};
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

}  // namespace

std::vector<LogEntry> send_test_pair(const Settings& settings, HostResolver& resolver) {
  // Presses send nothing while the file cannot be used: neither does the Test.
  if (!settings.usable()) return {{"Errore invio test: " + settings.file_problem, true}};
  for (const CueSettings* cue : {&settings.next, &settings.prev})
    if (!cue->problem.empty()) return {{"Errore invio test: " + cue->problem, true}};
  std::vector<Tested> tested;
  for (const Destination& destination : settings.destinations)
    tested.push_back({destination, tested.empty(), nullptr, std::nullopt});
  for (Tested& destination : tested) {
    try {
      const Destination& where = destination.destination;
      if (!where.problem.empty()) throw OSCError(where.problem);
      const std::uint32_t address =
          where.ipv4 ? *where.ipv4 : *ipv4_address(resolver.address_for(where.host));
      destination.sender = std::make_unique<ConnectedOSCSender>(address, where.port);
    } catch (const std::exception& e) {
      destination.fail(e.what());
    }
  }
  for (Tested& destination : tested) destination.send(settings.next.address);
  std::this_thread::sleep_for(PAIR_GAP);
  for (Tested& destination : tested) destination.send(settings.prev.address);

  // The answers travel at once for all: one wait serves them all.
  const auto answers_by = std::chrono::steady_clock::now() + PORT_CLOSED_WAIT;
  for (Tested& destination : tested) {
    if (!destination.sender) continue;
    try {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          answers_by - std::chrono::steady_clock::now());
      if (destination.sender->port_closed(std::max(left, std::chrono::milliseconds(0))))
        destination.failure = LogEntry{
            "Nessun programma riceve su " + destination.destination.name() + " (porta chiusa).",
            true};
    } catch (const std::exception& e) {
      destination.fail(e.what());
    }
  }

  std::vector<LogEntry> lines;
  std::string reached;
  for (const Tested& destination : tested)
    if (!destination.failure)
      reached += (reached.empty() ? "" : ", ") + destination.destination.name();
  if (!reached.empty())
    lines.push_back({tested.size() == 1 ? "Messaggi di test inviati."
                                        : "Messaggi di test inviati a " + reached + ".",
                     false});
  for (const Tested& destination : tested)
    if (destination.failure) lines.push_back(*destination.failure);
  return lines;
}

}  // namespace quarnel
