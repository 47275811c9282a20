#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace quarnel::testing {

// A free UDP port on loopback, for a receiver of somebody else's to take.
int free_udp_port();

// Whether pd (puredata-core), oscdump and oscsend (liblo-tools) are on PATH; the suites that
// listen through them skip, naming them, when one is not.
bool printing_receivers_available();

// A receiver somebody else wrote, run as a child process that prints a line for each message it
// hears into a file of the test's folder. The test's own probes, messages to /probe, show there
// too; heard() leaves them out.
class PrintingReceiver {
 public:
  PrintingReceiver(const PrintingReceiver&) = delete;
  PrintingReceiver& operator=(const PrintingReceiver&) = delete;
  virtual ~PrintingReceiver() = default;

  int port() const { return port_; }
  std::string output() const;

  // The lines about what arrived, in their order, without the probes.
  virtual std::vector<std::string> heard() const = 0;

  // Sends numbered probes until one shows, then waits for the last one sent: the receiver is up
  // and nothing of the test's is still on its way.
  bool wait_until_listening();

  // Sends one more probe and waits until it shows: what reached the receiver before it has been
  // printed by then.
  bool mark();

 protected:
  PrintingReceiver(const std::filesystem::path& output, int port) : output_(output), port_(port) {}

  void start(const std::vector<std::string>& command, const std::filesystem::path& folder);

  // The line that shows the probe "/probe i `n`".
  virtual std::string probe_line(int n) const = 0;

 private:
  bool printed(int n) const;
  bool send_probe();

  std::filesystem::path output_;
  int port_;
  int probes_sent_ = 0;
  std::optional<ChildProcess> process_;
};

// Pure Data without audio, MIDI or GUI, printing every message [oscparse] makes of a datagram:
// "osc: list slide next 1", or "error: oscparse: ..." for one it drops. A strict receiver: it
// drops a message whose address lacks the leading "/".
class PureData : public PrintingReceiver {
 public:
  PureData(const std::filesystem::path& folder, int port);

  std::vector<std::string> heard() const override;

 protected:
  std::string probe_line(int n) const override;
};

// liblo's oscdump, printing each message as its decoder reads it, the time tag left out:
// "/slide/next i 1", "/eos/key/go_0 f 1.000000", "/go" for an address alone.
class OscDump : public PrintingReceiver {
 public:
  OscDump(const std::filesystem::path& folder, int port);

  std::vector<std::string> heard() const override;

 protected:
  std::string probe_line(int n) const override;
};

}  // namespace quarnel::testing
