#pragma once

#include <functional>

#include "core/config.h"
#include "tests/support/osc_receiver.h"

namespace quarnel::testing {

using SettingsEdit = std::function<void(Config&)>;

// The default settings aimed at `receiver`, changed by `edit`.
inline Config settings_for(const UDPReceiver& receiver, const SettingsEdit& edit = {}) {
  Config cfg = DEFAULT_CONFIG;
  cfg["port"] = receiver.port();
  if (edit) edit(cfg);
  return cfg;
}

// The same, saved as the settings file of the working folder.
inline Config save_settings_for(const UDPReceiver& receiver, const SettingsEdit& edit = {}) {
  Config cfg = settings_for(receiver, edit);
  save_config(cfg);
  return cfg;
}

}  // namespace quarnel::testing
