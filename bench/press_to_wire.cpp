// Press-to-wire latency: XTest presses of Right Arrow against the real program, against the
// floor listener and against a Python peer (pynput, RECORD), each sending to a receiver on
// 127.0.0.1 with the kernel's arrival time stamps (on a port of its own, so that another run on
// the machine does not stand in the way); on a quiet machine and with one busy loop per core.
// The listeners take turns in blocks, so a change in the machine's background load meets all
// alike. Also the CPU each takes per press, and the program's peak resident memory.
// Usage (on a private X server): press_to_wire [PRESSES [PROGRAM]]; PROGRAM, another build of
// osc_quarnel, compares builds; PRESSES 0 measures only keys faster than a pulse.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <thread>

#include "bench/bench_support.h"
#include "core/settings/config.h"
#include "tests/support/busy_loops.h"
#include "tests/support/osc_receiver.h"
#include "tests/support/repeat_rate.h"
#include "tests/support/x_process.h"

namespace {

using namespace quarnel::bench;
using namespace std::chrono_literals;

constexpr int BLOCKS = 4;  // turns per listener and condition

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
  double cpu_seconds = 0;      // the listener's own, over its presses
  long peak_resident_kib = 0;  // the most the listener held resident

  void add(const Result& block) {
    latency_ms.insert(latency_ms.end(), block.latency_ms.begin(), block.latency_ms.end());
    spacing_ms.insert(spacing_ms.end(), block.spacing_ms.begin(), block.spacing_ms.end());
    lost += block.lost;
    malformed += block.malformed;
    cpu_seconds += block.cpu_seconds;
    peak_resident_kib = std::max(peak_resident_kib, block.peak_resident_kib);
  }

  double cpu_ms_per_press() const {
    return latency_ms.empty() ? NAN : cpu_seconds * 1000.0 / static_cast<double>(latency_ms.size());
  }
};

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

Result measure(Display* display, quarnel::testing::UDPReceiver& receiver, int presses, bool pulses,
               std::mt19937& random) {
  const auto one = datagram("/slide/next", 1);
  const auto zero = datagram("/slide/next", 0);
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

struct Condition {
  const char* name;
  bool loaded;
  double p50_target;  // at most this times the floor's
  double p99_target;
};

// The listeners of one condition, each measured on the same presses' schedule.
struct Pair {
  Result program;
  Result floor;         // XInput2 raw events: the least any listener can do
  Result record_floor;  // the same through RECORD, as the program listens (quiet only)
  Result peer;          // a short Python tool doing the NEXT key's job (pynput, RECORD)
};

enum Listener { PROGRAM, FLOOR, PEER, RECORD_FLOOR };

// Presses Right until `listener` answers, then lets its pulse and any late one go by: each
// listener is measured from when it hears keys, however long its start took (Python's imports,
// a window's first show).
void warm_up(Display* display, quarnel::testing::UDPReceiver& receiver) {
  for (int attempt = 0; attempt < 30; ++attempt) {
    quarnel::testing::press_key(display, XK_Right);
    if (receiver.receive(1000ms)) break;
  }
  while (receiver.receive(300ms)) {
  }
}

// Runs one block of presses against a fresh process of `listener`.
Result measure_block(Listener listener, Display* display, quarnel::testing::UDPReceiver& receiver,
                     const std::string& program_binary, const std::filesystem::path& folder,
                     int presses, std::mt19937& random) {
  const std::string port = std::to_string(receiver.port());
  std::optional<Child> child;
  if (listener == PROGRAM) {
    child.emplace(program_binary, folder);
    if (!quarnel::testing::wait_for_window_of(display, child->pid(), 20s)) std::exit(1);
  } else if (listener == PEER) {
    child.emplace("/usr/bin/python3", folder, std::vector<std::string>{PYTHON_PEER_SCRIPT, port});
  } else {
    std::vector<std::string> arguments{port};
    if (listener == RECORD_FLOOR) arguments.push_back("record");
    child.emplace(FLOOR_LISTENER_BINARY, folder, arguments);
  }
  warm_up(display, receiver);
  const double cpu = child->cpu_seconds();
  Result result =
      measure(display, receiver, presses, listener != FLOOR && listener != RECORD_FLOOR, random);
  result.cpu_seconds = child->cpu_seconds() - cpu;
  result.peak_resident_kib = child->peak_resident_kib();
  return result;
}

// The CPUs this benchmark may run on (taskset narrows them): one busy loop for each.
unsigned usable_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return std::thread::hardware_concurrency();
  return static_cast<unsigned>(CPU_COUNT(&set));
}

std::string load_average() {
  std::ifstream file("/proc/loadavg");
  std::string one, five;
  file >> one >> five;
  return one + " " + five;
}

Pair measure_condition(Display* display, quarnel::testing::UDPReceiver& receiver,
                       const std::string& program_binary, const std::filesystem::path& folder,
                       int presses, const Condition& c) {
  std::mt19937 random(42);
  std::optional<quarnel::testing::BusyLoops> load;
  if (c.loaded) load.emplace(usable_cpus());
  std::printf("\n== %s (load average before: %s)\n", c.name, load_average().c_str());
  Pair pair;
  const int listeners = c.loaded ? 3 : 4;  // the RECORD floor only quiet
  const int per_block = (presses + BLOCKS - 1) / BLOCKS;
  for (int block = 0; block < BLOCKS; ++block) {
    // Each turn on a fresh process, the first listener changing from block to block.
    for (int turn = 0; turn < listeners; ++turn) {
      const auto listener = static_cast<Listener>((block + turn) % listeners);
      const Result result =
          measure_block(listener, display, receiver, program_binary, folder, per_block, random);
      (listener == PROGRAM ? pair.program
       : listener == FLOOR ? pair.floor
       : listener == PEER  ? pair.peer
                           : pair.record_floor)
          .add(result);
      while (receiver.receive(0ms)) {
      }
    }
  }
  return pair;
}

void print_row(const char* name, const Summary& s) {
  std::printf("%-28s %8.3f %8.3f %8.3f %8.3f %8.3f\n", name, s.min, s.p50, s.p90, s.p99, s.max);
}

const char* verdict(bool met) { return met ? "met" : "NOT met"; }

bool report(const Condition& c, const Pair& pair) {
  const Summary p = summarise(pair.program.latency_ms), f = summarise(pair.floor.latency_ms);
  const Summary spacing = summarise(pair.program.spacing_ms);
  std::printf("%-28s %8s %8s %8s %8s %8s   (ms)\n", "", "min", "p50", "p90", "p99", "max");
  print_row("osc_quarnel press-to-wire", p);
  print_row("floor press-to-wire", f);
  if (!pair.record_floor.latency_ms.empty())
    print_row("floor through RECORD", summarise(pair.record_floor.latency_ms));
  const Summary peer = summarise(pair.peer.latency_ms);
  print_row("Python peer press-to-wire", peer);
  print_row("osc_quarnel 1-to-0 spacing", spacing);
  print_row("Python peer 1-to-0 spacing", summarise(pair.peer.spacing_ms));
  const double p50_ratio = p.p50 / f.p50, p99_ratio = p.p99 / f.p99;
  const bool spacing_met = spacing.p50 >= 50.0 && spacing.p50 <= 51.0 && spacing.max <= 52.0;
  std::printf(
      "ratio to the floor: p50 %.2f (target <= %.2f: %s), p90 %.2f, p99 %.2f "
      "(target <= %.2f: %s)\n",
      p50_ratio, c.p50_target, verdict(p50_ratio <= c.p50_target), p.p90 / f.p90, p99_ratio,
      c.p99_target, verdict(p99_ratio <= c.p99_target));
  std::printf("1-to-0 spacing: p50 %.3f, max %.3f (target p50 50-51, max <= 52: %s)\n", spacing.p50,
              spacing.max, verdict(spacing_met));
  std::printf("ratio to the Python peer: p50 %.2f, p99 %.2f\n", p.p50 / peer.p50, p.p99 / peer.p99);
  const double cpu = pair.program.cpu_ms_per_press(), peer_cpu = pair.peer.cpu_ms_per_press();
  std::printf(
      "CPU per press (all threads, ended ones included): osc_quarnel %.3f ms, floor %.3f ms, "
      "Python peer %.3f ms (target below the peer's: %s)\n",
      cpu, pair.floor.cpu_ms_per_press(), peer_cpu, verdict(cpu < peer_cpu));
  std::printf("osc_quarnel peak resident memory: %.1f MB (target under 40 MB: %s)\n",
              static_cast<double>(pair.program.peak_resident_kib) / 1024.0,
              verdict(pair.program.peak_resident_kib < 40 * 1024));
  std::printf("osc_quarnel: %d lost, %d malformed; floor: %d lost, %d malformed; peer: %d lost\n",
              pair.program.lost, pair.program.malformed, pair.floor.lost, pair.floor.malformed,
              pair.peer.lost);
  std::printf("load average after: %s\n", load_average().c_str());
  return pair.program.lost + pair.program.malformed == 0;
}

// The program, quiet, with its destination given by name: a press takes the resolver's answer,
// so this should match the numeric destination's row.
void report_named_destination(Display* display, quarnel::testing::UDPReceiver& receiver,
                              const std::string& program_binary, int presses,
                              const Summary& numeric) {
  const auto folder = make_temp_folder();
  quarnel::Config cfg = quarnel::DEFAULT_CONFIG;
  cfg["ip"] = "localhost";
  cfg["port"] = receiver.port();
  std::ofstream(folder / quarnel::CONFIG_FILE) << quarnel::config_text(cfg);
  std::mt19937 random(7);
  Result named;
  {
    Child child(program_binary, folder);
    if (!quarnel::testing::wait_for_window_of(display, child.pid(), 20s)) std::exit(1);
    warm_up(display, receiver);
    named = measure(display, receiver, presses, true, random);
  }
  std::filesystem::remove_all(folder);
  std::printf("\n== quiet, destination by name\n");
  std::printf("%-28s %8s %8s %8s %8s %8s   (ms)\n", "", "min", "p50", "p90", "p99", "max");
  print_row("numeric (127.0.0.1)", numeric);
  print_row("named (localhost)", summarise(named.latency_ms));
  std::printf("named: %d lost, %d malformed\n", named.lost, named.malformed);
}

// The program, quiet, sending to four destinations of four shapes on loopback: the main one's
// int pulse, an address alone, a float pulse and, last, an int 1 alone (toggle mode) on its own
// addresses. Press to the first and to the last one's datagram, beside the quiet floor: the first
// messages leave back to back, so the last should trail the first by microseconds, and the first
// keep its figure of a single destination.
void report_four_shapes(Display* display, quarnel::testing::UDPReceiver& first,
                        const std::string& program_binary, int presses, const Summary& floor,
                        double target_p50) {
  quarnel::testing::UDPReceiver address_alone, floats, last;
  const auto folder = make_temp_folder();
  quarnel::Config cfg = quarnel::DEFAULT_CONFIG;
  cfg["port"] = first.port();
  const auto to = [](const quarnel::testing::UDPReceiver& r) {
    return "127.0.0.1:" + std::to_string(r.port());
  };
  cfg["also_send_to"] = quarnel::Config::array();
  cfg["also_send_to"].push_back({{"to", to(address_alone)},
                                 {"next_message", "/go"},
                                 {"prev_message", "/playhead/previous"},
                                 {"value", "none"}});
  cfg["also_send_to"].push_back({{"to", to(floats)},
                                 {"next_message", "/eos/key/go_0"},
                                 {"prev_message", "/eos/key/stop"},
                                 {"value", "float"}});
  cfg["also_send_to"].push_back(
      {{"to", to(last)}, {"next_message", "/composition/next"}, {"toggle_mode", true}});
  std::ofstream(folder / quarnel::CONFIG_FILE) << quarnel::config_text(cfg);
  std::mt19937 random(11);
  std::uniform_int_distribution<int> jitter_ms(0, 30);
  std::vector<double> to_first, to_last;
  int lost = 0;
  {
    Child child(program_binary, folder);
    if (!quarnel::testing::wait_for_window_of(display, child.pid(), 20s)) std::exit(1);
    warm_up(display, first);
    // The warm-up's presses reached the others too.
    for (quarnel::testing::UDPReceiver* receiver : {&address_alone, &floats, &last})
      while (receiver->receive(0ms)) {
      }
    for (int i = 0; i < presses; ++i) {
      std::this_thread::sleep_for(150ms + std::chrono::milliseconds(jitter_ms(random)));
      const Clock::time_point pressed = Clock::now();
      quarnel::testing::press_key(display, XK_Right);
      const auto one_first = first.receive(1000ms);
      const auto one_last = last.receive(1000ms);
      // The main pulse's 0, which leaves with the float one's, then whatever else came: the
      // next press starts from empty sockets.
      if (!one_first || !one_last || !first.receive(1000ms)) {
        ++lost;
      } else {
        to_first.push_back(ms(one_first->arrived - pressed));
        to_last.push_back(ms(one_last->arrived - pressed));
      }
      for (quarnel::testing::UDPReceiver* receiver : {&first, &address_alone, &floats, &last})
        while (receiver->receive(0ms)) {
        }
    }
  }
  std::filesystem::remove_all(folder);
  const Summary f = summarise(to_first);
  std::printf("\n== quiet, four destinations of four shapes (int pulse, none, float, int alone)\n");
  std::printf("%-28s %8s %8s %8s %8s %8s   (ms)\n", "", "min", "p50", "p90", "p99", "max");
  print_row("floor (one destination)", floor);
  print_row("first of four", f);
  print_row("last of four", summarise(to_last));
  std::printf("first of four, ratio to the floor: p50 %.2f (target <= %.2f: %s); %d lost\n",
              f.p50 / floor.p50, target_p50, verdict(f.p50 / floor.p50 <= target_p50), lost);
}

// Lag of each 1 behind its key when keys come faster than a pulse lasts: 20 presses 25 ms apart,
// and Right held for 8 s at the rates desktops repeat by (xset r rate 660 25 and 500 33). For
// the held key, each 1 is set against the moment an ordinary client (the slide show's stand-in,
// reading its connection on a thread of its own) got the matching press, and the ones are
// counted against the presses it got.
void report_fast_keys(Display* display, quarnel::testing::UDPReceiver& receiver,
                      const std::string& program_binary, const std::filesystem::path& folder) {
  // The stand-in client: the focused window, and the time of each press it receives.
  Display* client = XOpenDisplay(nullptr);
  const Window window =
      XCreateSimpleWindow(client, DefaultRootWindow(client), 600, 0, 200, 100, 0, 0, 0);
  XSelectInput(client, window, KeyPressMask);
  XMapRaised(client, window);
  XSync(client, False);
  XSetInputFocus(client, window, RevertToParent, CurrentTime);
  XSync(client, False);
  std::mutex mutex;
  std::vector<Clock::time_point> client_presses;
  std::atomic<bool> done = false;
  std::thread reader([&] {
    while (!done) {
      while (XPending(client)) {
        XEvent event;
        XNextEvent(client, &event);
        if (event.type == KeyPress) {
          std::lock_guard lock(mutex);
          client_presses.push_back(Clock::now());
        }
      }
      std::this_thread::sleep_for(200us);
    }
  });

  Child child(program_binary, folder);
  if (!quarnel::testing::wait_for_window_of(display, child.pid(), 20s)) std::exit(1);
  XSetInputFocus(display, window, RevertToParent, CurrentTime);
  XSync(display, False);
  std::this_thread::sleep_for(1s);
  while (receiver.receive(0ms)) {
  }
  // Read as they come: a held key sends more than the socket keeps.
  const auto ones = [](quarnel::testing::DatagramCollector& collected) {
    std::vector<Clock::time_point> arrivals;
    for (const auto& datagram : collected.when_quiet())
      if (datagram.bytes.back() == 1) arrivals.push_back(datagram.arrived);
    return arrivals;
  };

  std::printf("\n== keys faster than a pulse, quiet\n");
  std::printf("%-28s %8s %8s %8s %8s %8s   (ms)\n", "", "min", "p50", "p90", "p99", "max");
  std::vector<Clock::time_point> pressed;
  std::optional<quarnel::testing::DatagramCollector> collected(receiver);
  for (int i = 0; i < 20; ++i) {
    if (i > 0) std::this_thread::sleep_for(25ms);
    pressed.push_back(Clock::now());
    quarnel::testing::press_key(display, XK_Right);
  }
  const auto burst = ones(*collected);
  std::vector<double> burst_lag;
  for (std::size_t i = 0; i < std::min(burst.size(), pressed.size()); ++i)
    burst_lag.push_back(ms(burst[i] - pressed[i]));
  print_row("20 presses 25 ms apart", summarise(burst_lag));
  std::printf("20 presses: %zu ones\n", burst.size());

  const KeyCode right = XKeysymToKeycode(display, XK_Right);
  for (const auto& [delay_ms, per_second] : {std::pair{660u, 25u}, std::pair{500u, 33u}}) {
    const quarnel::testing::RepeatRate rate(delay_ms, per_second);
    {
      std::lock_guard lock(mutex);
      client_presses.clear();
    }
    collected.emplace(receiver);
    XTestFakeKeyEvent(display, right, True, 0);
    XSync(display, False);
    std::this_thread::sleep_for(8s);
    XTestFakeKeyEvent(display, right, False, 0);
    XSync(display, False);
    const auto held = ones(*collected);
    std::lock_guard lock(mutex);
    std::vector<double> held_lag;
    for (std::size_t i = 0; i < std::min(held.size(), client_presses.size()); ++i)
      held_lag.push_back(ms(held[i] - client_presses[i]));
    const std::string row =
        "held 8 s at " + std::to_string(delay_ms) + "/" + std::to_string(per_second) + ", lag";
    print_row(row.c_str(), summarise(held_lag));
    std::printf("held 8 s at %u/%u: %zu ones for %zu presses the client got\n", delay_ms,
                per_second, held.size(), client_presses.size());
  }
  done = true;
  reader.join();
  XCloseDisplay(client);
}

}  // namespace

int main(int argc, char** argv) {
  const int presses = argc > 1 ? std::atoi(argv[1]) : 200;
  const std::string program_binary = argc > 2 ? argv[2] : OSC_QUARNEL_BINARY;
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "no X display\n");
    return 1;
  }
  // The server sends what RECORD recorded with its other output, when it next writes to any
  // client. On a desktop the focused program takes every key, which is such output; here a key
  // would go to nobody, and a listener that only records (the Python peer) would hear it
  // seconds late, at the next unrelated event. So the benchmark takes the keys itself, as a
  // show's slides would, and leaves them unread in its queue.
  XSelectInput(display, DefaultRootWindow(display), KeyPressMask | KeyReleaseMask);
  quarnel::testing::UDPReceiver receiver;
  const auto folder = make_temp_folder();
  quarnel::Config cfg = quarnel::DEFAULT_CONFIG;
  cfg["port"] = receiver.port();
  std::ofstream(folder / quarnel::CONFIG_FILE) << quarnel::config_text(cfg);
  std::printf(
      "%d presses of Right Arrow per listener and condition, 150 ms apart plus 0-30 ms "
      "jitter, in %d alternating blocks\n",
      presses, BLOCKS);

  bool clean = true;
  if (presses > 0) {
    const Condition quiet{"quiet", false, 1.15, 1.5};
    Summary quiet_program{}, quiet_floor{};
    for (const Condition& c : {quiet, Condition{"one busy loop per core", true, 1.3, 1.2}}) {
      const Pair pair = measure_condition(display, receiver, program_binary, folder, presses, c);
      clean = report(c, pair) && clean;
      if (c.loaded) continue;
      quiet_program = summarise(pair.program.latency_ms);
      quiet_floor = summarise(pair.floor.latency_ms);
    }
    report_named_destination(display, receiver, program_binary, presses, quiet_program);
    report_four_shapes(display, receiver, program_binary, presses, quiet_floor, quiet.p50_target);
  }
  report_fast_keys(display, receiver, program_binary, folder);
  std::filesystem::remove_all(folder);
  return clean ? 0 : 1;
}
