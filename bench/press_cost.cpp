// The work of one press on the press thread, before the first datagram leaves: what every
// press pays (the settings file read and parsed) and what a matching one adds (key match,
// sender built, message sent to loopback).
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>

#include "core/net/numeric_host.h"
#include "core/net/osc_sender.h"
#include "core/press/key_listener.h"
#include "core/settings/config.h"

namespace {

using namespace quarnel;

// A scratch folder with default settings aimed at a bound socket nobody reads (the kernel drops
// what overflows), so sends neither fail nor block.
class Scratch {
 public:
  explicit Scratch(const char* host = "127.0.0.1") {
    std::string pattern = (std::filesystem::temp_directory_path() / "quarnel-cost-XXXXXX").string();
    folder_ = mkdtemp(pattern.data());
    std::filesystem::current_path(folder_);
    sink_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(sink_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(sink_, reinterpret_cast<sockaddr*>(&address), &length);
    Config cfg = DEFAULT_CONFIG;
    cfg["port"] = ntohs(address.sin_port);
    cfg["ip"] = host;
    save_config(cfg);
  }
  ~Scratch() {
    close(sink_);
    std::filesystem::remove_all(folder_);
  }

 private:
  std::filesystem::path folder_;
  int sink_;
};

void non_matching_press(benchmark::State& state) {
  Scratch scratch;
  const LogFn log = [](const std::string&, bool) {};
  HostResolver resolver(log);
  for (auto _ : state) on_press(Key::other, log, open_osc_sender, resolver);
}
BENCHMARK(non_matching_press);

// The destination as typed: a numeric address, or a name whose address the resolver already has.
void matching_press_until_first_datagram(benchmark::State& state, const char* host) {
  Scratch scratch(host);
  HostResolver resolver([](const std::string&, bool) {});
  for (auto _ : state) {
    const Config cfg = load_config();
    if (key_for_name(required_text(cfg, "next_key")) != Key::right) state.SkipWithError("no match");
    const SendFn send = open_osc_sender(with_numeric_host(cfg, resolver));
    send(required_text(cfg, "next_message"), 1);
  }
}
BENCHMARK_CAPTURE(matching_press_until_first_datagram, numeric, "127.0.0.1");
BENCHMARK_CAPTURE(matching_press_until_first_datagram, named, "localhost");

}  // namespace

BENCHMARK_MAIN();
