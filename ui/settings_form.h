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

  // Follows a change of the settings file made outside the window: the record takes the file's
  // content and the fields show it, except a field the user has changed and not yet applied,
  // which keeps its text. Said in one line; a file it cannot use is reported and changes
  // nothing. Silent when the file holds the record already (the window's own Apply).
  void reload_from_file();

  // One red line for each setting that is stored but leaves a cue dead or unreliable.
  void log_notices();

  // The most a text field's content may hold when it is applied. The fields take one character
  // more, so a paste that a field had to cut is always refused, never stored cut.
  static constexpr int MAX_TEXT_LENGTH = 1024;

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
  // What load_values last put in each field: a field that still shows it holds no edit.
  struct ShownValues {
    QString ip, port, next_message, prev_message, next_key, prev_key;
    bool toggle = false;
  };

  // Shows `cfg_` in the fields that hold no edit; true when some field kept an edit.
  bool show_record(bool keep_edits);
  void remember_shown();

  Config& cfg_;
  LogFn log_;
  std::shared_ptr<HostResolver> resolver_;
  std::thread test_worker_;
  ShownValues shown_;
  // The file's content as last seen by a reload, or the reason it could not be read: a reload
  // that finds the same again says nothing again.
  std::string last_seen_file_;
  // The file last seen could not be used: the next usable one is news even when it holds the
  // record the window already has.
  bool file_was_unusable_ = false;
};

}  // namespace quarnel
