#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "core/settings/settings.h"

namespace quarnel {

// The settings in effect, for every reader: the window publishes a new value when the file has
// changed or Apply has saved, and the next press takes it. The press thread reads without a lock
// and without freeing anything, so it never waits for an ordinary thread nor meets the
// allocator's locks for a press: it marks the value it holds (`PressHold`), and a publisher frees
// an older value only once the press thread no longer holds it. One press thread at a time.
class PublishedSettings {
 public:
  explicit PublishedSettings(Settings first = settings_from_record(DEFAULT_CONFIG));

  PublishedSettings(const PublishedSettings&) = delete;
  PublishedSettings& operator=(const PublishedSettings&) = delete;

  // From now on presses use `next`. For ordinary threads; never waits for the press thread.
  void publish(Settings next);

  // The value in effect, for an ordinary thread (the window, the Test, the probe).
  std::shared_ptr<const Settings> latest() const;

  // The press thread's hold on the value in effect while it handles one press: never waits,
  // never allocates or frees.
  class PressHold {
   public:
    explicit PressHold(PublishedSettings& published);
    ~PressHold();

    PressHold(const PressHold&) = delete;
    PressHold& operator=(const PressHold&) = delete;

    const Settings& operator*() const { return *held_; }
    const Settings* operator->() const { return held_; }

   private:
    PublishedSettings& published_;
    const Settings* held_;
  };

 private:
  mutable std::mutex mutex_;  // publishers and ordinary readers only
  std::shared_ptr<const Settings> latest_;
  // Values replaced while the press thread may still hold one, freed at a later publish.
  std::vector<std::shared_ptr<const Settings>> replaced_;
  std::atomic<const Settings*> newest_;
  std::atomic<const Settings*> held_by_press_ = nullptr;
};

}  // namespace quarnel
