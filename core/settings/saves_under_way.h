#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace quarnel {

// Saves of the settings file in this process that a reader here must neither wait for nor see
// half done, nor stand in the way of (on Windows an open file cannot be replaced). A save
// announces its text before it touches the file; a read that meets a save under way takes that
// text without opening the file, and a read that overlapped one returns it instead of what it
// read. Neither side ever waits for the other, except the saver for readers to let go of a text
// it frees (a read takes microseconds).
class SavesUnderWay {
 public:
  ~SavesUnderWay() { delete latest_.load(); }

  // `read_file` reads the file at `path`, unless a save of it is under way.
  std::optional<std::string> read(const std::string& path,
                                  const std::function<std::optional<std::string>()>& read_file) {
    const Reading reading(readers_);
    const std::uint64_t before = generation_.load();
    if (before % 2 == 1) {
      if (const Save* save = latest_.load(); save->path == path) return save->text;
    }
    std::optional<std::string> content = read_file();
    if (generation_.load() != before) {
      if (const Save* save = latest_.load(); save->path == path) return save->text;
    }
    return content;
  }

  // Runs `write_file`, which puts `text` into the file at `path`, with the text announced.
  void save(const std::string& path, const std::string& text,
            const std::function<void()>& write_file) {
    const std::lock_guard lock(savers_);
    std::unique_ptr<const Save> old(latest_.exchange(new Save{path, text}));
    ++generation_;  // odd while the file is being written
    try {
      write_file();
    } catch (...) {
      ++generation_;
      forget(std::move(old));
      throw;
    }
    ++generation_;
    forget(std::move(old));
  }

 private:
  // Counts a reader in for the whole of its read, so that no text it might take is freed.
  class Reading {
   public:
    explicit Reading(std::atomic<int>& readers) : readers_(readers) { ++readers_; }
    ~Reading() { --readers_; }
    Reading(const Reading&) = delete;
    Reading& operator=(const Reading&) = delete;

   private:
    std::atomic<int>& readers_;
  };

  struct Save {
    std::string path;  // as the caller named it, which is how readers name it too
    std::string text;
  };

  // Frees a save no longer announced once no reader can still hold it.
  void forget(std::unique_ptr<const Save> save) {
    while (readers_.load() != 0) std::this_thread::yield();
    save.reset();
  }

  std::mutex savers_;
  std::atomic<std::uint64_t> generation_ = 0;
  std::atomic<const Save*> latest_ = nullptr;  // owned here
  std::atomic<int> readers_ = 0;
};

}  // namespace quarnel
