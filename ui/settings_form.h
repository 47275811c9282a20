#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLineEdit>
#include <QPushButton>
#include <memory>
#include <string_view>
#include <thread>

#include "core/config.h"
#include "core/host_resolver.h"
#include "core/log_fn.h"

namespace quarnel {

// The settings panel: shows the window's record, writes it with "Applica" and sends a test pair
// with "Test OSC (invia)". It reaches the key listener only through the settings file, and
// shares the presses' resolver, which Apply asks to look a new name up at once.
class SettingsForm : public QFrame {
  Q_OBJECT

 public:
  // `cfg` is the window's record; the form reads it and Apply updates it.
  SettingsForm(Config& cfg, LogFn log, std::shared_ptr<HostResolver> resolver,
               QWidget* parent = nullptr);
  ~SettingsForm() override;  // waits for a Test under way (at most the resolver's first wait)

  // Fills the fields from the record.
  void load_values();

  // Position in KEY_OPTIONS of `keyname`, or 0 when it is none of the five.
  static int idx_of(std::string_view keyname);

  void save_config_btn();

  // Sends the test pair on a worker thread, since the host may need a lookup; the button stays
  // disabled and the result is logged when the pair has gone.
  void test_osc();

  QLineEdit* ip_entry;
  QLineEdit* port_entry;
  QLineEdit* next_msg_entry;
  QLineEdit* prev_msg_entry;
  QComboBox* next_key_option;
  QComboBox* prev_key_option;
  QCheckBox* toggle_checkbox;
  QPushButton* save_btn;
  QPushButton* test_btn;

 private:
  Config& cfg_;
  LogFn log_;
  std::shared_ptr<HostResolver> resolver_;
  std::thread test_worker_;
};

}  // namespace quarnel
