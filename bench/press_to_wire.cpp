// Press-to-wire latency: XTest presses of Right Arrow against the real program and against the
// floor listener, each receiving on 127.0.0.1:9000 with the kernel's arrival time stamps.
// Usage (on a private X server): press_to_wire [PRESSES]
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>

#include "bench/bench_support.h"
#include "tests/support/osc_receiver.h"
#include "tests/support/x_process.h"

namespace {

using namespace quarnel::bench;
using namespace std::chrono_literals;

constexpr int PORT = 9000;

std::vector<std::uint8_t> datagram(const char* address, std::uint8_t value) {
  std::vector<std::uint8_t> bytes(address, address + std::strlen(address));
  bytes.resize((bytes.size() / 4 + 1) * 4, 0);
  for (std::uint8_t b : {',', 'i', '\0', '\0', '\0', '\0', '\0'}) bytes.push_back(b);
  bytes.push_back(value);
  return bytes;
}

struct Result {
  std::vector<double> latency_ms;  // press to value 1
  std::vector<double> spacing_ms;  // value 1 to value 0
  int lost = 0;
  int malformed = 0;
};

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

Result measure(Display* display, quarnel::testing::UDPReceiver& receiver, int presses,
               bool pulses) {
  const auto one = datagram("/slide/next", 1);
  const auto zero = datagram("/slide/next", 0);
  std::mt19937 random(42);
  std::uniform_int_distribution<int> jitter_ms(0, 30);
  Result result;
  for (int i = 0; i < presses; ++i) {
    std::this_thread::sleep_for(150ms + std::chrono::milliseconds(jitter_ms(random)));
    const Clock::time_point pressed = Clock::now();
    quarnel::testing::press_key(display, XK_Right);
    auto first = receiver.receive(1000ms);
    if (!first) {
      ++result.lost;
      continue;
    }
    if (first->bytes != one) ++result.malformed;
    result.latency_ms.push_back(ms(first->arrived - pressed));
    if (!pulses) continue;
    auto second = receiver.receive(1000ms);
    if (!second) {
      ++result.lost;
      continue;
    }
    if (second->bytes != zero) ++result.malformed;
    result.spacing_ms.push_back(ms(second->arrived - first->arrived));
  }
  return result;
}

void print_row(const char* name, const Summary& s, const char* unit) {
  std::printf("%-26s %9.3f %9.3f %9.3f %9.3f %9.3f  %s\n", name, s.min, s.p50, s.p90, s.p99, s.max,
              unit);
}

}  // namespace

int main(int argc, char** argv) {
  const int presses = argc > 1 ? std::atoi(argv[1]) : 200;
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "no X display\n");
    return 1;
  }
  quarnel::testing::UDPReceiver receiver(PORT);

  const auto program_folder = make_temp_folder();
  Result program;
  {
    Child child(OSC_QUARNEL_BINARY, program_folder);
    if (!quarnel::testing::wait_for_window_of(display, child.pid(), 10s)) return 1;
    std::this_thread::sleep_for(500ms);
    program = measure(display, receiver, presses, true);
  }
  Result floor;
  {
    Child child(FLOOR_LISTENER_BINARY, program_folder, {std::to_string(PORT)});
    std::this_thread::sleep_for(500ms);
    floor = measure(display, receiver, presses, false);
  }
  std::filesystem::remove_all(program_folder);

  const Summary p = summarise(program.latency_ms), f = summarise(floor.latency_ms);
  std::printf("%d presses of Right Arrow, 150 ms apart plus 0-30 ms jitter\n\n", presses);
  std::printf("%-26s %9s %9s %9s %9s %9s\n", "", "min", "p50", "p90", "p99", "max");
  print_row("osc_quarnel press-to-wire", p, "ms");
  print_row("floor press-to-wire", f, "ms");
  print_row("osc_quarnel 1-to-0 spacing", summarise(program.spacing_ms), "ms");
  std::printf("\nratio to the floor: p50 %.2f, p99 %.2f\n", p.p50 / f.p50, p.p99 / f.p99);
  std::printf("osc_quarnel: %d lost, %d malformed; floor: %d lost, %d malformed\n", program.lost,
              program.malformed, floor.lost, floor.malformed);
  return program.lost + program.malformed == 0 ? 0 : 1;
}
