#include "core/settings/published_settings.h"

#include <utility>

namespace quarnel {

PublishedSettings::PublishedSettings(Settings first)
    : latest_(std::make_shared<const Settings>(std::move(first))), newest_(latest_.get()) {}

void PublishedSettings::publish(Settings next) {
  auto value = std::make_shared<const Settings>(std::move(next));
  std::lock_guard lock(mutex_);
  replaced_.push_back(std::exchange(latest_, value));
  newest_.store(value.get());
  // The press thread marks a value before it checks that the value is still the newest, and
  // this checks the mark after making `value` the newest: of the two, one sees the other's
  // store, so a value the press thread may hold is never among those freed here.
  const Settings* held = held_by_press_.load();
  std::erase_if(replaced_, [held](const auto& old) { return old.get() != held; });
}

std::shared_ptr<const Settings> PublishedSettings::latest() const {
  std::lock_guard lock(mutex_);
  return latest_;
}

PublishedSettings::PressHold::PressHold(PublishedSettings& published)
    : published_(published), held_(published.newest_.load()) {
  for (;;) {
    published_.held_by_press_.store(held_);
    const Settings* newest = published_.newest_.load();
    if (newest == held_) return;
    held_ = newest;
  }
}

PublishedSettings::PressHold::~PressHold() { published_.held_by_press_.store(nullptr); }

}  // namespace quarnel
