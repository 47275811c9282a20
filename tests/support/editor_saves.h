#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/settings/config.h"
#include "tests/support/temp_dir.h"

namespace quarnel::testing {

struct EditorOutcome {
  int replaced = 0;   // saves found changed by someone else before the next one
  int creations = 0;  // gaps in which another program began to create the file
};

// Saves `texts` one after the other into the working folder's settings file the way vim does
// by default: the old file renamed away, the new one written in its place, the old one removed.
// Before each save it checks that the file still holds the previous one. In each gap (no file
// under the name) it waits, for at most `patience`, until another program has begun to create
// the file there (a new name in the folder, or the file itself), and only then writes: so each
// gap meets a creation that the editor's own file must then survive.
// Writes `text` over or into `file`, trying again for up to a second when the system refuses
// (Windows refuses while another program is moving a file into that name), as a user would.
inline void write_as_an_editor(const std::filesystem::path& file, const std::string& text) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  for (;;) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (out.good() || std::chrono::steady_clock::now() >= give_up) return;
    std::this_thread::yield();
  }
}

inline EditorOutcome save_as_an_editor(const std::vector<std::string>& texts,
                                       std::chrono::milliseconds patience) {
  namespace fs = std::filesystem;
  const fs::path file = CONFIG_FILE, renamed = std::string(CONFIG_FILE) + "~";
  std::set<fs::path> already_there;  // the folder's other files, such as a console log
  for (const auto& entry : fs::directory_iterator("."))
    if (entry.path().filename() != file) already_there.insert(entry.path().filename());
  const auto others_in_folder = [&] {
    for (const auto& entry : fs::directory_iterator("."))
      if (entry.path().filename() != renamed && !already_there.contains(entry.path().filename()))
        return true;
    return false;
  };
  EditorOutcome outcome;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0 && read_text(file) != texts[i - 1]) ++outcome.replaced;
    fs::rename(file, renamed);
    const auto give_up = std::chrono::steady_clock::now() + patience;
    bool created = false;
    while (!(created = others_in_folder()) && std::chrono::steady_clock::now() < give_up)
      std::this_thread::yield();
    outcome.creations += created;
    write_as_an_editor(file, texts[i]);
    fs::remove(renamed);
  }
  return outcome;
}

}  // namespace quarnel::testing
