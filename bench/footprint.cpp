// What the program costs a machine it stays open on all day: start to window, resident memory
// after start and after 1,000 presses, CPU over 10 idle seconds.
// Usage (on a private X server): footprint
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <cstdio>
#include <fstream>
#include <thread>

#include "bench/bench_support.h"
#include "tests/support/osc_receiver.h"
#include "tests/support/x_process.h"

int main() {
  using namespace quarnel::bench;
  using namespace std::chrono_literals;
  Display* display = XOpenDisplay(nullptr);
  if (!display) return 1;
  const auto folder = make_temp_folder();
  // A port of its own, so a suite or another copy of the program on the machine, at the default
  // 9000, neither feeds the count nor is fed by it. Toggle mode, so a thousand presses take
  // seconds rather than the pulses' minute.
  quarnel::testing::UDPReceiver receiver;
  std::ofstream(folder / "config.json")
      << R"({"ip": "127.0.0.1", "port": )" << receiver.port()
      << R"(, "next_message": "/slide/next",)"
      << R"( "prev_message": "/slide/prev", "next_key": "right", "prev_key": "left",)"
      << R"( "toggle_mode": true})";

  const auto started = std::chrono::steady_clock::now();
  Child program(OSC_QUARNEL_BINARY, folder);
  if (!quarnel::testing::wait_for_window_of(display, program.pid(), 10s)) return 1;
  const double start_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  std::this_thread::sleep_for(1s);
  const long memory_started = quarnel::testing::resident_kib(program.pid());

  int received = 0;
  for (int i = 0; i < 1000; ++i) {
    quarnel::testing::press_key(display, XK_Right);
    std::this_thread::sleep_for(2ms);
    while (receiver.receive(0ms)) ++received;
  }
  while (receiver.receive(500ms)) ++received;
  const long memory_pressed = quarnel::testing::resident_kib(program.pid());

  const double cpu_before = program.cpu_seconds();
  std::this_thread::sleep_for(10s);
  const double idle_cpu = program.cpu_seconds() - cpu_before;

  std::printf("start to window mapped      %8.1f ms\n", start_ms);
  std::printf("resident memory after start %8.1f MB\n", memory_started / 1024.0);
  std::printf("after 1,000 presses         %8.1f MB (%+.1f MB, %d datagrams)\n",
              memory_pressed / 1024.0, (memory_pressed - memory_started) / 1024.0, received);
  std::printf("CPU over 10 idle seconds    %8.3f %%\n", idle_cpu / 10.0 * 100.0);
  std::filesystem::remove_all(folder);
  return 0;
}
