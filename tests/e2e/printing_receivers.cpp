#include "tests/e2e/printing_receivers.h"

#include <chrono>
#include <cstdlib>
#include <sstream>

#include "tests/support/listening.h"
#include "tests/support/osc_receiver.h"
#include "tests/support/temp_dir.h"

namespace quarnel::testing {

namespace {

using namespace std::chrono_literals;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace

int free_udp_port() {
  UDPReceiver probe;
  return probe.port();
}

bool printing_receivers_available() {
  return std::system("{ command -v pd && command -v oscdump && command -v oscsend; } >/dev/null") ==
         0;
}

std::string PrintingReceiver::output() const { return read_text(output_); }

void PrintingReceiver::start(const std::vector<std::string>& command,
                             const std::filesystem::path& folder) {
  process_.emplace(command, folder, output_);
}

bool PrintingReceiver::printed(int n) const {
  return output().find(probe_line(n) + "\n") != std::string::npos;
}

bool PrintingReceiver::send_probe() {
  ++probes_sent_;
  const std::string command = "oscsend 127.0.0.1 " + std::to_string(port_) + " /probe i " +
                              std::to_string(probes_sent_) + " 2>/dev/null";
  return std::system(command.c_str()) == 0;
}

bool PrintingReceiver::wait_until_listening() {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (!send_probe()) return false;
    // Until it listens, a probe is lost; once one shows, each later one shows too.
    const int first = probes_sent_;
    if (eventually([&] { return printed(first); }, 200ms)) return true;
  }
  return false;
}

bool PrintingReceiver::mark() {
  return send_probe() && eventually([&] { return printed(probes_sent_); });
}

PureData::PureData(const std::filesystem::path& folder, int port)
    : PrintingReceiver(folder / "pd.txt", port) {
  write_text(folder / "recv.pd",
             "#N canvas 0 0 450 300 12;\n"
             "#X obj 10 10 netreceive -u -b " +
                 std::to_string(port) +
                 ";\n"
                 "#X obj 10 40 oscparse;\n"
                 "#X obj 10 70 print osc;\n"
                 "#X connect 0 0 1 0;\n"
                 "#X connect 1 0 2 0;\n");
  start({"pd", "-nogui", "-nosound", "-nomidi", "-stderr", "-open", "recv.pd"}, folder);
}

std::vector<std::string> PureData::heard() const {
  std::vector<std::string> heard;
  for (std::string& line : lines_of(output())) {
    const bool message = line.starts_with("osc: ") || line.find("oscparse") != std::string::npos;
    if (message && !line.starts_with("osc: list probe ")) heard.push_back(std::move(line));
  }
  return heard;
}

std::string PureData::probe_line(int n) const { return "osc: list probe " + std::to_string(n); }

OscDump::OscDump(const std::filesystem::path& folder, int port)
    : PrintingReceiver(folder / ("oscdump-" + std::to_string(port) + ".txt"), port) {
  start({"oscdump", "-L", std::to_string(port)}, folder);
}

std::vector<std::string> OscDump::heard() const {
  std::vector<std::string> heard;
  for (const std::string& line : lines_of(output())) {
    // "<time tag> <address> <types> <arguments>", the types and arguments left out when there are
    // none, with a space after the address still.
    const auto space = line.find(' ');
    if (space == std::string::npos) continue;
    std::string message = line.substr(space + 1);
    message.erase(message.find_last_not_of(' ') + 1);
    if (!message.starts_with("/probe ")) heard.push_back(std::move(message));
  }
  return heard;
}

std::string OscDump::probe_line(int n) const { return "/probe i " + std::to_string(n); }

}  // namespace quarnel::testing
