// The work of one press on the press thread: what a key that is no cue costs (a look at the
// settings in effect), and what a matching one costs up to its datagrams (key match, the address
// from the settings or the resolver, the kept sender, the 1 and the 0 sent to loopback, the log
// line handed over).
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "core/net/osc_sender.h"
#include "core/press/press_handler.h"
#include "core/settings/config.h"

namespace {

using namespace quarnel;

// Default settings aimed at a bound socket nobody reads (the kernel drops what overflows), so
// sends neither fail nor block.
class Sink {
 public:
  explicit Sink(const char* host = "127.0.0.1") {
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
    settings.publish(settings_from_record(cfg));
  }
  ~Sink() { close(sink_); }

  PublishedSettings settings;

 private:
  int sink_;
};

const LogFn quiet = [](const std::string&, bool) {};

void non_matching_press(benchmark::State& state) {
  Sink sink;
  HostResolver resolver(quiet);
  PressHandler handler(quiet, open_osc_sender, resolver, sink.settings);
  for (auto _ : state) handler.handle(Key::other);
}
BENCHMARK(non_matching_press);

// The destination as typed: a numeric address, or a name whose address the resolver already has.
void matching_press_and_its_zero(benchmark::State& state, const char* host) {
  Sink sink(host);
  HostResolver resolver(quiet);
  resolver.look_up(sink.settings.latest()->host_names());
  for (const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
       std::string(host) != "127.0.0.1" && !resolver.answer_now(host) &&
       std::chrono::steady_clock::now() < give_up;)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  PressHandler handler(quiet, open_osc_sender, resolver, sink.settings);
  for (auto _ : state) {
    handler.handle(Key::right);
    if (!handler.pulse_due()) state.SkipWithError("no pulse");
    handler.close_pulse();
  }
}
BENCHMARK_CAPTURE(matching_press_and_its_zero, numeric, "127.0.0.1");
BENCHMARK_CAPTURE(matching_press_and_its_zero, named, "localhost");

}  // namespace

BENCHMARK_MAIN();
