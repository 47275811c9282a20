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

  // This destination's message for `direction`, with the argument a press opens with.
  void send(Direction direction) {
    if (!sender) return;
    try {
      sender->send(destination.message(direction).address, cue_argument(destination.value, true));
    } catch (const std::exception& e) {
      fail(e.what());
    }
  }
};

}  // namespace

std::vector<LogEntry> send_test_pair(const Settings& settings, HostResolver& resolver) {
  // Presses send nothing while the file cannot be used: neither does the Test.
  if (!settings.usable()) return {{"Errore invio test: " + settings.file_problem, true}};
  std::vector<Tested> tested;
  for (const Destination& destination : settings.destinations)
    tested.push_back({destination, tested.empty(), nullptr, std::nullopt});
  for (Tested& destination : tested) {
    try {
      const Destination& where = destination.destination;
      if (!where.problem.empty()) throw OSCError(where.problem);
      // A message that can never be sent fails the destination: its pair would be half of one.
      for (const CueMessage* message : {&where.next, &where.prev})
        if (!message->problem.empty()) throw OSCError(message->problem);
      const std::uint32_t address =
          where.ipv4 ? *where.ipv4 : *ipv4_address(resolver.address_for(where.host));
      destination.sender = std::make_unique<ConnectedOSCSender>(address, where.port);
    } catch (const std::exception& e) {
      destination.fail(e.what());
    }
  }
  for (Tested& destination : tested) destination.send(Direction::next);
  std::this_thread::sleep_for(PAIR_GAP);
  for (Tested& destination : tested) destination.send(Direction::prev);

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
  std::vector<std::string> reached;
  for (const Tested& destination : tested)
    if (!destination.failure) reached.push_back(destination.destination.name());
  if (!reached.empty())
    lines.push_back({tested.size() == 1
                         ? "Messaggi di test inviati."
                         : "Messaggi di test inviati a " + field_from_texts(reached) + ".",
                     false});
  for (const Tested& destination : tested)
    if (destination.failure) lines.push_back(*destination.failure);
  return lines;
}

}  // namespace quarnel
