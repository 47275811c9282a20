#include "tests/support/sway.h"

#include <stdio.h>
#include <sys/wait.h>

#include <array>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>

namespace quarnel::testing {

namespace {

using namespace std::chrono_literals;

std::string output_of(const std::string& command) {
  struct Closer {
    void operator()(FILE* pipe) const { pclose(pipe); }
  };
  std::unique_ptr<FILE, Closer> pipe(popen(command.c_str(), "r"));
  if (!pipe) throw std::runtime_error("cannot run: " + command);
  std::string output;
  std::array<char, 4096> buffer;
  while (const std::size_t read = fread(buffer.data(), 1, buffer.size(), pipe.get()))
    output.append(buffer.data(), read);
  const int status = pclose(pipe.release());
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error("failed: " + command + "\n" + output);
  return output;
}

void swaymsg(const std::string& command) { output_of("swaymsg '" + command + "' 2>&1"); }

// The first window in the tree for which `match` holds, depth first.
template <typename Match>
const nlohmann::json* find_window(const nlohmann::json& node, const Match& match) {
  const std::string type = node.value("type", "");
  if ((type == "con" || type == "floating_con") && match(node)) return &node;
  for (const char* children : {"nodes", "floating_nodes"}) {
    const auto list = node.find(children);
    if (list == node.end()) continue;
    for (const nlohmann::json& child : *list)
      if (const nlohmann::json* found = find_window(child, match)) return found;
  }
  return nullptr;
}

nlohmann::json tree() { return nlohmann::json::parse(output_of("swaymsg -r -t get_tree")); }

}  // namespace

long wait_for_sway_window(pid_t pid, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  do {
    const nlohmann::json windows = tree();
    if (const nlohmann::json* window = find_window(
            windows, [pid](const nlohmann::json& node) { return node.value("pid", 0) == pid; }))
      return window->at("id").get<long>();
    std::this_thread::sleep_for(50ms);
  } while (std::chrono::steady_clock::now() < deadline);
  return 0;
}

void focus_sway_window(long con_id) {
  const std::string id = std::to_string(con_id);
  swaymsg("[con_id=" + id + "] focus");
  for (int attempt = 0; attempt < 100; ++attempt) {
    const nlohmann::json windows = tree();
    const nlohmann::json* focused = find_window(
        windows, [](const nlohmann::json& node) { return node.value("focused", false); });
    if (focused && focused->at("id").get<long>() == con_id) return;
    std::this_thread::sleep_for(20ms);
  }
  throw std::runtime_error("window " + id + " never took the focus");
}

void close_sway_window(long con_id) { swaymsg("[con_id=" + std::to_string(con_id) + "] kill"); }

void type_key(const std::string& key) { output_of("wtype -s 500 -k " + key + " -s 300 2>&1"); }

}  // namespace quarnel::testing
