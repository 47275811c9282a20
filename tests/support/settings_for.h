#pragma once

#include <functional>

#include "core/settings/config.h"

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

}  // namespace quarnel::testing
