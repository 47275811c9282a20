#include "ui/settings_form.h"

#include <QGridLayout>
#include <QLabel>
#include <map>
#include <thread>
#include <tuple>
#include <utility>

#include "core/hidden_characters.h"
#include "core/net/test_pair.h"
#include "core/settings/destinations.h"
#include "core/settings/host_syntax.h"
#include "core/settings/port.h"
#include "core/settings/settings_file.h"
#include "core/shown_text.h"
#include "ui/form_scroll_area.h"
#include "ui/grid_cell.h"

namespace quarnel {

namespace {

constexpr Padding LABEL_PADDING{10, 10, 2};

constexpr Padding FIELD_PADDING{10, 0, 0};

// Marks a field whose value from the file is longer than it can hold.
constexpr const char* TOO_LONG_STYLE = "border-color: #FF0000;";

QLineEdit* add_text_field(QGridLayout* grid, int row, const char* label_text) {
  auto* label = new QLabel(label_text);
  place(grid, label, row, 0, LABEL_PADDING, Qt::AlignLeft);
  auto* field = new QLineEdit;
  field->setMaxLength(SettingsForm::MAX_TEXT_LENGTH + 1);
  label->setBuddy(field);  // what a screen reader announces the field by
  place(grid, field, row + 1, 0, FIELD_PADDING);
  return field;
}

QComboBox* add_key_choice(QGridLayout* grid, int row, const char* label_text) {
  auto* label = new QLabel(label_text);
  place(grid, label, row, 0, LABEL_PADDING, Qt::AlignLeft);
  auto* choice = new QComboBox;
  choice->setEditable(true);
  choice->setInsertPolicy(QComboBox::NoInsert);  // typed text is read, never added to the list
  for (const KeyOption& option : KEY_OPTIONS)
    choice->addItem(QString::fromUtf8(option.label.data(), option.label.size()));
  label->setBuddy(choice);
  place(grid, choice, row + 1, 0, FIELD_PADDING);
  return choice;
}

std::string trimmed_text(const QLineEdit* field) { return field->text().trimmed().toStdString(); }

// What a key choice shows for a stored key name: its label, or a name outside the five as the
// file holds it, so that the box never shows a key that does not fire.
QString shown_key(const Config& cfg, const char* key) {
  const std::string name = value_text(required(cfg, key));
  if (const KeyOption* option = key_option_named(name))
    return QString::fromUtf8(option->label.data(), static_cast<qsizetype>(option->label.size()));
  return QString::fromStdString(name);
}

// Puts `text` in `field` unless the user changed the field since `value` was put there and
// the field took `held` of it. Returns whether the field kept a change of the user's. A text
// longer than the field holds is cut by it and marked, and `too_long` gets a line saying so.
bool show_unless_edited(QLineEdit* field, QString& value, QString& held, const QString& text,
                        bool keep_edits, const char* label, std::vector<std::string>& too_long) {
  if (keep_edits && field->text() != held) {
    // The edit stays, measured from now on against what the field would show: an Apply of a
    // text retyped to the value it held before writes that text, not the file's.
    value = text;
    held = text.left(field->maxLength());
    return true;
  }
  if (keep_edits && text == value) return false;  // as it was, and said so if too long
  field->setText(text);
  value = text;
  held = field->text();
  const bool cut = held.size() < text.size();
  field->setStyleSheet(cut ? TOO_LONG_STYLE : "");
  if (!cut) {
    field->setToolTip({});
    return false;
  }
  const std::string line = std::string(label) + ": il valore in config.json ha " +
                           std::to_string(text.size()) +
                           " caratteri, più di quanti il campo ne mostri. \"Applica\" lo "
                           "conserva intero finché il campo non cambia.";
  field->setToolTip(QString::fromStdString(line));
  too_long.push_back(line);
  return false;
}

bool show_unless_edited(QComboBox* choice, QString& shown, const QString& text, bool keep_edits) {
  if (keep_edits && choice->currentText() != shown) {
    shown = text;
    return true;
  }
  const int index = choice->findText(text, Qt::MatchExactly);
  choice->setCurrentIndex(index);
  if (index < 0) choice->setEditText(text);
  shown = choice->currentText();
  return false;
}

// The settings a look at the file gives; for a missing file, none: it is made, not used.
std::optional<Settings> settings_of(const std::optional<std::string>& text,
                                    const std::string& unreadable) {
  if (!unreadable.empty()) return unreadable_settings(unreadable);
  if (!text) return std::nullopt;
  return settings_from_text(*text);
}

}  // namespace

SettingsForm::SettingsForm(std::shared_ptr<PublishedSettings> settings, LogFn log,
                           std::shared_ptr<HostResolver> resolver, QWidget* parent)
    : QFrame(parent),
      settings_(std::move(settings)),
      shown_settings_(settings_->latest()),
      log_(std::move(log)),
      resolver_(std::move(resolver)) {
  setObjectName("panel");
  auto* panel = new QGridLayout(this);
  panel->setContentsMargins(0, 0, 0, 0);
  panel->setSpacing(0);
  panel->setRowStretch(0, 1);

  // The rows scroll on a screen too small for them; the buttons stay in sight.
  auto* rows = new QWidget;
  auto* grid = new QGridLayout(rows);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setSpacing(0);
  ip_entry = add_text_field(grid, 0, "IP destinazione");
  port_entry = add_text_field(grid, 2, "Porta OSC");
  auto* others_label = new QLabel("Altre destinazioni");
  place(grid, others_label, 4, 0, LABEL_PADDING, Qt::AlignLeft);
  destinations_table = new DestinationsTable;
  others_label->setBuddy(destinations_table->cells);
  place(grid, destinations_table, 5, 0, FIELD_PADDING);
  next_msg_entry = add_text_field(grid, 6, "Messaggio NEXT");
  prev_msg_entry = add_text_field(grid, 8, "Messaggio PREV");
  next_key_option = add_key_choice(grid, 10, "Tasto NEXT");
  prev_key_option = add_key_choice(grid, 12, "Tasto PREV");

  toggle_checkbox = new QCheckBox(QString::fromUtf8("Modalità Toggle"));
  place(grid, toggle_checkbox, 14, 0, {10, 10, 10}, Qt::AlignLeft);
  panel->addWidget(new FormScrollArea(rows), 0, 0);

  save_btn = new QPushButton("Applica");
  place(panel, save_btn, 1, 0, {10, 10, 10});
  connect(save_btn, &QPushButton::clicked, this, &SettingsForm::save_config_btn);

  test_btn = new QPushButton("Test OSC (invia)");
  test_btn->setStyleSheet(
      "QPushButton { background-color: #4D4D4D; } QPushButton:hover { background-color: #333333; "
      "}");
  place(panel, test_btn, 2, 0, {10, 0, 10});
  connect(test_btn, &QPushButton::clicked, this, &SettingsForm::test_osc);

  // Return applies, as in any form: in a field, and on a focused button it presses it.
  for (QLineEdit* field : {ip_entry, port_entry, next_msg_entry, prev_msg_entry,
                           next_key_option->lineEdit(), prev_key_option->lineEdit()})
    connect(field, &QLineEdit::returnPressed, this, &SettingsForm::save_config_btn);
  connect(destinations_table, &DestinationsTable::return_pressed, this,
          &SettingsForm::save_config_btn);
  save_btn->setAutoDefault(true);
  test_btn->setAutoDefault(true);

  settle_timer_.setSingleShot(true);
  connect(&settle_timer_, &QTimer::timeout, this, &SettingsForm::reload_from_file);

  // The window read the file a moment ago: this look is what Apply and the watch compare with,
  // unless the file changed in between, when the next look is news.
  const FileLook now = look_at_file();
  const std::optional<Settings> looked = settings_of(now.text, now.unreadable);
  if (!shown_settings_->usable() || (looked && looked->record == record())) seen_ = now;
}

SettingsForm::~SettingsForm() {
  if (test_worker_.joinable()) test_worker_.join();
}

SettingsForm::FileLook SettingsForm::look_at_file() {
  FileLook look;
  std::error_code error;
  const auto written = std::filesystem::last_write_time(CONFIG_FILE, error);
  if (!error) look.written = written;
  try {
    look.text = read_settings_file(CONFIG_FILE);
  } catch (const ConfigError& e) {
    look.unreadable = e.what();
  }
  return look;
}

void SettingsForm::load_values() {
  show_record(false);
  if (shown_settings_->usable()) {
    log_("Configurazione caricata.", false);
    return;
  }
  problem_told_ = shown_settings_->file_problem;
  log_("Errore caricamento configurazione: " + problem_told_, true);
}

bool SettingsForm::show_record(bool keep_edits) {
  const Config& cfg = record();
  auto text = [&cfg](const char* key) {
    return QString::fromStdString(value_text(required(cfg, key)));
  };
  bool kept = false;
  for (const auto& [field, shown, value, label] : {
           std::tuple{ip_entry, &shown_.ip, text("ip"), "IP destinazione"},
           std::tuple{port_entry, &shown_.port,
                      QString::fromStdString(port_field_text(required(cfg, "port"))), "Porta OSC"},
           std::tuple{next_msg_entry, &shown_.next_message, text("next_message"), "Messaggio NEXT"},
           std::tuple{prev_msg_entry, &shown_.prev_message, text("prev_message"), "Messaggio PREV"},
       })
    kept |= show_unless_edited(field, shown->value, shown->held, value, keep_edits, label,
                               too_long_lines_);
  // The table as a whole is one field: rows the user changed keep the file's changes out.
  if (keep_edits && destinations_table->edited()) {
    destinations_table->keep_as_edit();
    kept = true;
  } else {
    destinations_table->show_record(cfg);
  }
  kept |=
      show_unless_edited(next_key_option, shown_.next_key, shown_key(cfg, "next_key"), keep_edits);
  kept |=
      show_unless_edited(prev_key_option, shown_.prev_key, shown_key(cfg, "prev_key"), keep_edits);
  if (keep_edits && toggle_checkbox->isChecked() != shown_.toggle) {
    shown_.toggle = shown_settings_->toggle_mode;
    kept = true;
  } else {
    toggle_checkbox->setChecked(shown_settings_->toggle_mode);
    shown_.toggle = toggle_checkbox->isChecked();
  }
  return kept;
}

void SettingsForm::remember_shown() {
  const auto in_effect = [](QLineEdit* field, const std::string& value) {
    return ShownText{QString::fromStdString(value), field->text()};
  };
  const Config& cfg = record();
  destinations_table->show_record(cfg);
  shown_ = {in_effect(ip_entry, value_text(cfg["ip"])),
            in_effect(port_entry, port_field_text(cfg["port"])),
            in_effect(next_msg_entry, value_text(cfg["next_message"])),
            in_effect(prev_msg_entry, value_text(cfg["prev_message"])),
            next_key_option->currentText(),
            prev_key_option->currentText(),
            toggle_checkbox->isChecked()};
}

void SettingsForm::log_notices(bool at_start) {
  for (const std::string& line : std::exchange(too_long_lines_, {})) log_(line, false);
  update_standing_problem();
  const std::vector<std::string>& notices = shown_settings_->notices;
  const bool probe_says_first =
      at_start && shown_settings_->usable() && shown_settings_->main_destination_fails();
  for (auto notice = notices.begin() + (probe_says_first ? 1 : 0); notice != notices.end();
       ++notice)
    log_(*notice, true);
}

void SettingsForm::publish(Settings next) {
  settings_->publish(std::move(next));
  shown_settings_ = settings_->latest();
}

void SettingsForm::update_standing_problem() {
  const bool standing = !shown_settings_->usable() || !shown_settings_->notices.empty();
  if (standing_ == standing) return;
  standing_ = standing;
  emit standing_problem(standing);
}

void SettingsForm::reload_from_file() {
  // A working folder that went away holds no file to follow, and none can be made there.
  if (folder_ && !folder_->in_place()) return;
  const FileLook now = look_at_file();
  if (seen_ && now.holds_the_same(*seen_)) {
    // Back to what was seen, say after a write that was half done: nothing to wait for.
    settle_timer_.stop();
    settling_.reset();
    return;
  }
  // Meanwhile the presses keep the last good settings: an editor's save leaves the file missing
  // or half written for an instant, and a cue must not be lost to it.
  std::optional<Settings> looked = settings_of(now.text, now.unreadable);
  if ((!looked || !looked->usable()) && !has_settled(now)) return;
  settle_timer_.stop();
  settling_.reset();
  if (!looked) {
    make_missing_file();
    return;
  }
  seen_ = now;
  if (!looked->usable()) {
    report_unusable_file(looked->file_problem);
    return;
  }
  take_file(std::move(*looked));
}

bool SettingsForm::has_settled(const FileLook& now) {
  // The same content written again is another write: a program that saves in place leaves an
  // empty file for an instant at each save, and two looks that meet two of them are no proof.
  if (!settling_ || !settling_->holds_the_same(now) || settling_->written != now.written) {
    settling_ = now;
    settling_since_.start();
    settle_timer_.start(SETTLE_MS);
    return false;
  }
  const qint64 waited = settling_since_.elapsed();
  if (waited >= SETTLE_MS) return true;
  settle_timer_.start(static_cast<int>(SETTLE_MS - waited));
  return false;
}

void SettingsForm::make_missing_file() {
  // As a press would: the presses use the defaults from now on, and the window shows them.
  bool created = false;
  try {
    load_config(&created);
  } catch (const ConfigError& e) {
    if (folder_ && !folder_->in_place()) return;  // gone with its file a moment ago
    seen_ = FileLook{};  // no file, and none can be made: Apply will say why
    report_unusable_file(e.what(), dynamic_cast<const SettingsFolderError*>(&e) != nullptr);
    return;
  }
  if (created) {
    log_(DEFAULTS_WRITTEN, true);
    made_missing_file_ = true;
  }
  reload_from_file();
}

void SettingsForm::report_unusable_file(const std::string& problem, bool cannot_be_made) {
  // The presses send nothing until the file is mended; the fields keep what they show, for the
  // user to apply over it.
  Settings unusable = *shown_settings_;
  unusable.file_problem = problem;
  unusable.press_says_problem = cannot_be_made;
  publish(std::move(unusable));
  update_standing_problem();
  // Once, not at every look while the user mends it.
  if (problem == problem_told_) return;
  problem_told_ = problem;
  log_("Errore caricamento configurazione: " + problem, true);
}

void SettingsForm::take_file(Settings loaded) {
  const bool was_unusable = !shown_settings_->usable();
  problem_told_.clear();
  // The form has just made it from the defaults, and has said so.
  const bool made_here = std::exchange(made_missing_file_, false);
  if (loaded.record == record() && !was_unusable) return;

  publish(std::move(loaded));
  if (show_record(true))
    log_(
        "Impostazioni ricaricate: config.json è cambiato su disco. I campi modificati e non "
        "ancora applicati restano come scritti: \"Applica\" sostituirebbe ciò che il file "
        "contiene ora.",
        false);
  else if (!made_here)
    log_("Impostazioni ricaricate: config.json è cambiato su disco.", false);
  log_notices();
  look_up_hosts();
}

std::optional<Config> SettingsForm::applied_record() {
  const auto refuse = [this](const std::string& line) {
    log_(line, true);
    return std::nullopt;
  };
  for (const auto& [field, was_shown, label] :
       {std::tuple{ip_entry, shown_.ip, "IP destinazione"},
        std::tuple{port_entry, shown_.port, "Porta OSC"},
        std::tuple{next_msg_entry, shown_.next_message, "Messaggio NEXT"},
        std::tuple{prev_msg_entry, shown_.prev_message, "Messaggio PREV"}}) {
    if (field->text() != was_shown.held && field->text().size() > MAX_TEXT_LENGTH)
      return refuse(std::string(label) + ": testo troppo lungo, oltre " +
                    std::to_string(MAX_TEXT_LENGTH) + " caratteri. Configurazione non salvata.");
  }
  const std::string host = trimmed_text(ip_entry);
  if (auto problem = host_syntax_problem(host))
    return refuse("IP destinazione non valido: " + *problem + ".");

  // A field the user left alone keeps the record's value as the file holds it; a changed one
  // gives its text, which must show all it holds.
  const Config& in_effect = this->record();
  Config record = in_effect;
  for (const auto& [field, was_shown, key, label] :
       {std::tuple{next_msg_entry, shown_.next_message, "next_message", "Messaggio NEXT"},
        std::tuple{prev_msg_entry, shown_.prev_message, "prev_message", "Messaggio PREV"}}) {
    if (field->text() == was_shown.held) continue;
    const std::string address = trimmed_text(field);
    if (auto hidden = first_hidden_character(address))
      return refuse(std::string(label) + " non valido: contiene " + describe(*hidden) +
                    ", che non si vede.");
    record[key] = address;
  }
  for (const auto& [choice, was_shown, key, label] :
       {std::tuple{next_key_option, shown_.next_key, "next_key", "Tasto NEXT"},
        std::tuple{prev_key_option, shown_.prev_key, "prev_key", "Tasto PREV"}}) {
    if (choice->currentText() == was_shown) continue;
    const KeyOption* option = key_option_labelled(choice->currentText().toStdString());
    if (!option)
      return refuse(std::string(label) + " non valido: \"" +
                    shown(choice->currentText().toStdString()) +
                    "\" non è uno dei tasti Right Arrow, Left Arrow, Page Down, Page Up, Space.");
    record[key] = option->name;
  }

  // A refused Apply changes nothing, not even where a Test sends: the Test tests what the
  // presses do.
  record["ip"] = host;
  int port = 0;
  try {
    port = port_entry->text() == shown_.port.held
               ? port_from_config(required(in_effect, "port"))
               : port_from_text(port_entry->text().toStdString());
  } catch (const ConfigError&) {
    return refuse("Porta non valida.");
  }
  if (port_range_problem(port)) return refuse("Porta non valida.");
  record["port"] = port;

  // Every further destination is checked, changed or not, as the presses will read it; the list
  // is written only when the table changed, so the file keeps it as the user wrote it.
  if (auto hidden = destinations_table->hidden_character_problem())
    return refuse("Altre destinazioni non valide: " + *hidden + ".");
  Config applied = record;
  applied["toggle_mode"] = toggle_checkbox->isChecked();
  const Config entries = destinations_table->entries();
  std::vector<Destination> destinations{main_destination(applied)};
  for (const Config& entry : entries) {
    const std::string label = entry_label(entry);
    try {
      destinations.push_back(destination_from_entry(entry, applied));
    } catch (const ConfigError& e) {
      return refuse("Altre destinazioni non valide: " + label + ": " + e.what() + ".");
    }
    if (repeats_any(destinations.back(), {destinations.begin(), destinations.end() - 1}))
      return refuse("Altre destinazioni non valide: " + label +
                    " è già una destinazione, e riceverebbe ogni segnale due volte.");
    // Another spelling of a receiver already listed with the same messages, as far as the
    // addresses of names are known.
    const auto address = [this](const Destination& d) -> std::optional<std::uint32_t> {
      if (d.ipv4) return d.ipv4;
      const HostAnswer* answer = resolver_->answer_now(d.host);
      return answer ? answer->ipv4 : std::nullopt;
    };
    if (const std::optional<std::uint32_t> here = address(destinations.back())) {
      for (auto earlier = destinations.begin(); earlier + 1 != destinations.end(); ++earlier)
        if (earlier->port == destinations.back().port && address(*earlier) == here &&
            earlier->same_messages(destinations.back()))
          return refuse("Altre destinazioni non valide: " + label + " è lo stesso ricevitore di " +
                        earlier->name() + " (" + ipv4_text(*here) + ":" +
                        std::to_string(earlier->port) + "), e riceverebbe ogni segnale due volte.");
    }
    if (destinations.size() > MAX_DESTINATIONS)
      return refuse("Altre destinazioni non valide: " + label + ": " + too_many_destinations() +
                    ".");
  }
  if (destinations_table->edited() && (!entries.empty() || record.contains(ALSO_SEND_TO)))
    record[ALSO_SEND_TO] = entries;
  // A value the box cannot show (`"toggle_mode": 1`) stays as the user wrote it until the box
  // is changed.
  const Config& written = shown_settings_->as_written;
  const auto as_written = written.is_object() ? written.find("toggle_mode") : written.end();
  if (toggle_checkbox->isChecked() == shown_.toggle && as_written != written.end() &&
      !as_written->is_boolean())
    record["toggle_mode"] = *as_written;
  else
    record["toggle_mode"] = toggle_checkbox->isChecked();
  return record;
}

void SettingsForm::save_config_btn() {
  std::optional<Config> record = applied_record();
  if (!record) return;

  SaveOutcome outcome;
  try {
    // Under the saves' lock: a change another program made since the form last looked (a hand
    // edit saved a moment ago, before the watch has read it) is never written over.
    outcome = save_config_unless_changed(*record, [this](const std::optional<std::string>& text) {
      return seen_ && seen_->holds_the_same(FileLook{text, {}, {}});
    });
  } catch (const ConfigError& e) {
    log_(std::string("Errore salvataggio configurazione: ") + e.what(), true);
    return;
  }
  if (!outcome.saved) {
    log_(
        "Configurazione non salvata: config.json è cambiato su disco dopo l'ultima lettura. La "
        "finestra lo rilegge ora; poi \"Applica\" salva i campi modificati.",
        true);
    reload_from_file();
    return;
  }
  seen_ = FileLook{config_text(*record), {}, {}};
  problem_told_.clear();
  publish(settings_from_record(*record));
  if (outcome.backup)
    log_("Configurazione salvata. Il contenuto precedente, non valido, è conservato in " +
             *outcome.backup + ".",
         false);
  else
    log_("Configurazione salvata.", false);
  // What the user left as it was may still keep the file from being used: said again.
  if (!shown_settings_->usable()) {
    problem_told_ = shown_settings_->file_problem;
    log_("Errore caricamento configurazione: " + problem_told_, true);
  }
  remember_shown();
  log_notices();
  look_up_hosts();
}

void SettingsForm::look_up_hosts() {
  // Every name the record sends to has its address before a press needs it.
  resolver_->look_up(shown_settings_->host_names());
}

void SettingsForm::test_osc() {
  if (!test_btn->isEnabled()) return;                // a Test is still under way
  if (test_worker_.joinable()) test_worker_.join();  // the last one, already finished
  test_btn->setEnabled(false);
  // The settings the presses use, not the fields, and ignoring toggle mode: one 1 on each address.
  test_worker_ = std::thread([this, settings = settings_->latest(), resolver = resolver_] {
    const std::vector<LogEntry> lines = send_test_pair(*settings, *resolver);
    // Dropped with the form if it is closed first: the destructor waits for this thread.
    QMetaObject::invokeMethod(
        this,
        [this, lines] {
          for (const LogEntry& line : lines) log_(line.text, line.error);
          test_btn->setEnabled(true);
        },
        Qt::QueuedConnection);
  });
}

}  // namespace quarnel
