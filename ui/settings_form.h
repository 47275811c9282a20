#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFrame>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/log_fn.h"
#include "core/net/host_resolver.h"
#include "core/settings/published_settings.h"
#include "ui/destinations_table.h"
#include "ui/working_folder.h"

namespace quarnel {

// The settings panel: shows the settings in effect, writes them with "Applica" and sends a test
// pair with "Test OSC (invia)". It is where new settings come from: it publishes a new value for
// the presses when Apply has saved, and when the file has changed on disk. It shares the presses'
// resolver, which it asks to look a new name up at once. Apply writes what the user changed and
// keeps what the user left alone, as the file holds it.
class SettingsForm : public QFrame {
  Q_OBJECT

 public:
  // `settings` holds the value the window read at start; the form publishes every later one.
  SettingsForm(std::shared_ptr<PublishedSettings> settings, LogFn log,
               std::shared_ptr<HostResolver> resolver, QWidget* parent = nullptr);
  ~SettingsForm() override;  // waits for a Test under way (at most the resolver's first wait)

  // Fills the fields from the settings in effect, and says whether the file could be used.
  void load_values();

  // Follows a change of the settings file made outside the window: the presses take the file's
  // settings at once, and the fields show them, except a field the user has changed and not yet
  // applied, which keeps its text. Said in one line. A file that cannot be used, or none at all,
  // may be one being written: meanwhile the presses keep the last good settings, and it counts
  // once it has stayed so for SETTLE_MS. Then a file it cannot use is reported, the presses send
  // nothing until it is mended and the fields stay as they are; a missing one is made from the
  // defaults. Silent when the file holds what the window last saw there (its own Apply).
  void reload_from_file();

  // The working folder that holds the file: while it is gone, the file is not looked at, and the
  // presses keep the last good settings. Without one, the folder is taken to stay.
  void follow_folder(WorkingFolder* folder) { folder_ = folder; }

  // The lines about the settings just shown: one for each value too long for its field, and
  // one red line for each setting that is stored but leaves a cue dead or unreliable; at
  // start-up (`at_start`) but the record's own destination's, which the start-up probe says.
  void log_notices(bool at_start = false);

  // How long a file that cannot be used must stay the same before it is reported: a program
  // that writes the file in place leaves it half written for an instant at every save.
  static constexpr int SETTLE_MS = 300;

  // The most a text field's content may hold when it is applied. The fields take one character
  // more, so a paste that a field had to cut is always refused, never stored cut.
  static constexpr int MAX_TEXT_LENGTH = 1024;

  void save_config_btn();

  // Sends the test pair on a worker thread, since the host may need a lookup; the button stays
  // disabled and the result is logged when the pair has gone.
  void test_osc();

  QLineEdit* ip_entry;
  QLineEdit* port_entry;
  DestinationsTable* destinations_table;  // the further destinations, a row each
  QLineEdit* next_msg_entry;
  QLineEdit* prev_msg_entry;
  QComboBox* next_key_option;
  QComboBox* prev_key_option;
  QCheckBox* toggle_checkbox;
  QPushButton* save_btn;
  QPushButton* test_btn;

 signals:
  // Whether a problem of the settings stands (a file that cannot be used, a notice): the status
  // line keeps showing it whatever the events since.
  void standing_problem(bool standing);

 private:
  // A value the form put in a text field, and the text the field holds for it (its beginning,
  // when the value is longer than the field takes): a field that still holds that text holds
  // no edit of the user's.
  struct ShownText {
    QString value, held;
  };

  // What the form put in each field.
  struct ShownValues {
    ShownText ip, port, next_message, prev_message;
    QString next_key, prev_key;
    bool toggle = false;
  };

  // The settings file as the form looked at it: its text, none when no file stood there, or
  // why it could not be read; and when it was last written, as far as the system tells.
  struct FileLook {
    std::optional<std::string> text;
    std::string unreadable;
    std::optional<std::filesystem::file_time_type> written;

    bool holds_the_same(const FileLook& other) const {
      return text == other.text && unreadable == other.unreadable;
    }
  };

  static FileLook look_at_file();

  // The record the fields show: the settings in effect.
  const Config& record() const { return shown_settings_->record; }
  // From now on the presses, the Test and the fields use `next`.
  void publish(Settings next);
  // Shows record() in the fields that hold no edit; true when some field kept an edit. A value
  // too long for its field gets a line, for log_notices to say.
  bool show_record(bool keep_edits);
  // After an Apply: the fields show what is in effect, none holds an edit any more.
  void remember_shown();
  bool has_settled(const FileLook& now);
  void make_missing_file();
  void take_file(Settings loaded);
  void report_unusable_file(const std::string& problem, bool cannot_be_made = false);
  // The record Apply would write, or none after its one red line when a field is refused.
  std::optional<Config> applied_record();
  void update_standing_problem();
  void look_up_hosts();

  std::shared_ptr<PublishedSettings> settings_;
  std::shared_ptr<const Settings>
      shown_settings_;  // the value last published, which the fields show
  LogFn log_;
  std::shared_ptr<HostResolver> resolver_;
  std::thread test_worker_;
  ShownValues shown_;
  std::vector<std::string> too_long_lines_;
  // The file as the form last took it in (shown, reported or written); none when the file may
  // hold what the form has not seen, so that any look is news.
  std::optional<FileLook> seen_;
  // A file that could not be used yet, waiting to stay the same for SETTLE_MS.
  std::optional<FileLook> settling_;
  QElapsedTimer settling_since_;
  QTimer settle_timer_;
  bool made_missing_file_ = false;  // the file now there is the defaults the form has just made
  std::string problem_told_;        // what the log last said was wrong with the file
  std::optional<bool> standing_;    // as last signalled
  QPointer<WorkingFolder> folder_;
};

}  // namespace quarnel
