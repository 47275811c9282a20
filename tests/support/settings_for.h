#pragma once

#include <functional>

#include "core/settings/config.h"
#include "core/settings/published_settings.h"

namespace quarnel::testing {

using SettingsEdit = std::function<void(Config&)>;

// The default settings aimed at `destination` (a UDPReceiver, a TestDestination), changed by
// `edit`.
template <class Destination>
Config settings_for(const Destination& destination, const SettingsEdit& edit = {}) {
  Config cfg = DEFAULT_CONFIG;
  cfg["port"] = destination.port();
  if (edit) edit(cfg);
  return cfg;
}

// The same, saved as the settings file of the working folder.
template <class Destination>
Config save_settings_for(const Destination& destination, const SettingsEdit& edit = {}) {
  Config cfg = settings_for(destination, edit);
  save_config(cfg);
  return cfg;
}

// The same, made the settings in effect, as the window does when it has read them.
template <class Destination>
Config publish_settings_for(PublishedSettings& published, const Destination& destination,
                            const SettingsEdit& edit = {}) {
  Config cfg = settings_for(destination, edit);
  published.publish(settings_from_record(cfg));
  return cfg;
}

}  // namespace quarnel::testing
