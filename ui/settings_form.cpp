#include "ui/settings_form.h"

#include <QGridLayout>
#include <QLabel>
#include <chrono>
#include <map>
#include <thread>
#include <utility>

#include "core/host_syntax.h"
#include "core/numeric_host.h"
#include "core/osc_sender.h"
#include "core/port.h"
#include "core/settings_file.h"
#include "core/settings_notices.h"
#include "ui/grid_cell.h"

namespace quarnel {

namespace {

constexpr Padding LABEL_PADDING{10, 10, 2};

// How long the Test listens after its pair for the destination's answer that the port is
// closed: on a network the answer takes a round trip, on this machine it is at once.
constexpr std::chrono::milliseconds PORT_CLOSED_WAIT(250);
constexpr Padding FIELD_PADDING{10, 0, 0};

QLineEdit* add_text_field(QGridLayout* grid, int row, const char* label) {
  place(grid, new QLabel(label), row, 0, LABEL_PADDING, Qt::AlignLeft);
  auto* field = new QLineEdit;
  field->setMaxLength(SettingsForm::MAX_TEXT_LENGTH + 1);
  place(grid, field, row + 1, 0, FIELD_PADDING);
  return field;
}

QComboBox* add_key_choice(QGridLayout* grid, int row, const char* label) {
  place(grid, new QLabel(label), row, 0, LABEL_PADDING, Qt::AlignLeft);
  auto* choice = new QComboBox;
  choice->setEditable(true);
  choice->setInsertPolicy(QComboBox::NoInsert);  // typed text is read, never added to the list
  for (const KeyOption& option : KEY_OPTIONS)
    choice->addItem(QString::fromUtf8(option.label.data(), option.label.size()));
  place(grid, choice, row + 1, 0, FIELD_PADDING);
  return choice;
}

std::string trimmed_text(const QLineEdit* field) { return field->text().trimmed().toStdString(); }

QString label_of_key(const Config& cfg, const char* key) {
  const KeyOption& option = KEY_OPTIONS[SettingsForm::idx_of(value_text(required(cfg, key)))];
  return QString::fromUtf8(option.label.data(), static_cast<qsizetype>(option.label.size()));
}

// Puts `text` in `field` unless the user changed the field since `shown` was put there.
// Returns whether the field kept a change of the user's.
bool show_unless_edited(QLineEdit* field, QString& shown, const QString& text, bool keep_edits) {
  if (keep_edits && field->text() != shown) return true;
  field->setText(text);
  shown = text;
  return false;
}

bool show_unless_edited(QComboBox* choice, QString& shown, const QString& label, bool keep_edits) {
  if (keep_edits && choice->currentText() != shown) return true;
  choice->setCurrentIndex(choice->findText(label));
  shown = label;
  return false;
}

// The stored key name for a combo box's text; labels must match exactly.
std::string key_name_for(const QComboBox* choice, const char* fallback) {
  static const std::map<std::string, std::string, std::less<>> label_to_key = [] {
    std::map<std::string, std::string, std::less<>> map;
    for (const KeyOption& option : KEY_OPTIONS) map.emplace(option.label, option.name);
    return map;
  }();
  auto it = label_to_key.find(choice->currentText().toStdString());
  return it == label_to_key.end() ? fallback : it->second;
}

}  // namespace

SettingsForm::SettingsForm(Config& cfg, LogFn log, std::shared_ptr<HostResolver> resolver,
                           QWidget* parent)
    : QFrame(parent), cfg_(cfg), log_(std::move(log)), resolver_(std::move(resolver)) {
  setObjectName("panel");
  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setSpacing(0);

  ip_entry = add_text_field(grid, 0, "IP destinazione");
  port_entry = add_text_field(grid, 2, "Porta OSC");
  next_msg_entry = add_text_field(grid, 4, "Messaggio NEXT");
  prev_msg_entry = add_text_field(grid, 6, "Messaggio PREV");
  next_key_option = add_key_choice(grid, 8, "Tasto NEXT");
  prev_key_option = add_key_choice(grid, 10, "Tasto PREV");

  toggle_checkbox = new QCheckBox(QString::fromUtf8("Modalità Toggle"));
  toggle_checkbox->setChecked(toggle_mode(cfg_));
  place(grid, toggle_checkbox, 12, 0, {10, 10, 10}, Qt::AlignLeft);

  save_btn = new QPushButton("Applica");
  place(grid, save_btn, 13, 0, {10, 10, 10});
  connect(save_btn, &QPushButton::clicked, this, &SettingsForm::save_config_btn);

  test_btn = new QPushButton("Test OSC (invia)");
  test_btn->setStyleSheet(
      "QPushButton { background-color: #4D4D4D; } QPushButton:hover { background-color: #333333; "
      "}");
  place(grid, test_btn, 14, 0, {10, 0, 10});
  connect(test_btn, &QPushButton::clicked, this, &SettingsForm::test_osc);

  // Return applies, as in any form: in a field, and on a focused button it presses it.
  for (QLineEdit* field : {ip_entry, port_entry, next_msg_entry, prev_msg_entry,
                           next_key_option->lineEdit(), prev_key_option->lineEdit()})
    connect(field, &QLineEdit::returnPressed, this, &SettingsForm::save_config_btn);
  save_btn->setAutoDefault(true);
  test_btn->setAutoDefault(true);

  try {
    last_seen_file_ = read_settings_file(CONFIG_FILE).value_or("");
    std::vector<std::string> problems;
    with_usable_keys(parse_config(last_seen_file_), problems);
    file_was_unusable_ = !problems.empty();
  } catch (const ConfigError& e) {
    if (last_seen_file_.empty()) last_seen_file_ = e.what();
    file_was_unusable_ = true;
  }
}

SettingsForm::~SettingsForm() {
  if (test_worker_.joinable()) test_worker_.join();
}

int SettingsForm::idx_of(std::string_view keyname) {
  for (std::size_t i = 0; i < KEY_OPTIONS.size(); ++i)
    if (KEY_OPTIONS[i].name == keyname) return static_cast<int>(i);
  return 0;
}

void SettingsForm::load_values() { show_record(false); }

bool SettingsForm::show_record(bool keep_edits) {
  auto text = [this](const char* key) {
    return QString::fromStdString(value_text(required(cfg_, key)));
  };
  bool kept = false;
  kept |= show_unless_edited(ip_entry, shown_.ip, text("ip"), keep_edits);
  kept |= show_unless_edited(port_entry, shown_.port, text("port"), keep_edits);
  kept |= show_unless_edited(next_msg_entry, shown_.next_message, text("next_message"), keep_edits);
  kept |= show_unless_edited(prev_msg_entry, shown_.prev_message, text("prev_message"), keep_edits);
  kept |= show_unless_edited(next_key_option, shown_.next_key, label_of_key(cfg_, "next_key"),
                             keep_edits);
  kept |= show_unless_edited(prev_key_option, shown_.prev_key, label_of_key(cfg_, "prev_key"),
                             keep_edits);
  if (keep_edits && toggle_checkbox->isChecked() != shown_.toggle) {
    kept = true;
  } else {
    toggle_checkbox->setChecked(toggle_mode(cfg_));
    shown_.toggle = toggle_checkbox->isChecked();
  }
  return kept;
}

// After an Apply the fields show what is in effect: none of them holds an edit any more.
void SettingsForm::remember_shown() {
  shown_ = {ip_entry->text(),
            port_entry->text(),
            next_msg_entry->text(),
            prev_msg_entry->text(),
            next_key_option->currentText(),
            prev_key_option->currentText(),
            toggle_checkbox->isChecked()};
}

void SettingsForm::log_notices() {
  for (const std::string& notice : settings_notices(cfg_)) log_(notice, true);
}

void SettingsForm::reload_from_file() {
  std::optional<std::string> text;
  try {
    text = read_settings_file(CONFIG_FILE);
  } catch (const ConfigError& e) {
    if (last_seen_file_ == e.what()) return;
    last_seen_file_ = e.what();
    log_(std::string("Errore caricamento configurazione: ") + e.what(), true);
    file_was_unusable_ = true;
    return;
  }
  // Gone for a moment (an editor that moves the old file away first): the next change, or the
  // next press, puts one back.
  if (!text || *text == last_seen_file_) return;
  last_seen_file_ = *text;
  const bool was_unusable = std::exchange(file_was_unusable_, false);

  Config loaded;
  std::vector<std::string> problems;
  try {
    loaded = with_usable_keys(parse_config(*text), problems);
  } catch (const ConfigError& e) {
    problems.push_back(e.what());
  }
  if (!problems.empty()) {
    std::string reason;
    for (const std::string& problem : problems) reason += (reason.empty() ? "" : "; ") + problem;
    log_("Errore caricamento configurazione: " + reason, true);
    file_was_unusable_ = true;
    return;
  }
  if (loaded == cfg_ && !was_unusable) return;

  cfg_ = std::move(loaded);
  if (show_record(true))
    log_(
        "Impostazioni ricaricate: config.json è cambiato su disco. I campi modificati e non "
        "ancora applicati restano come scritti: \"Applica\" sostituirebbe ciò che il file "
        "contiene ora.",
        false);
  else
    log_("Impostazioni ricaricate: config.json è cambiato su disco.", false);
  log_notices();
  resolver_->look_up(value_text(cfg_["ip"]));
}

void SettingsForm::save_config_btn() {
  for (const auto& [field, label] :
       {std::pair{ip_entry, "IP destinazione"}, std::pair{port_entry, "Porta OSC"},
        std::pair{next_msg_entry, "Messaggio NEXT"}, std::pair{prev_msg_entry, "Messaggio PREV"}}) {
    if (field->text().size() > MAX_TEXT_LENGTH) {
      log_(std::string(label) + ": testo troppo lungo, oltre " + std::to_string(MAX_TEXT_LENGTH) +
               " caratteri. Configurazione non salvata.",
           true);
      return;
    }
  }
  const std::string host = trimmed_text(ip_entry);
  if (auto problem = host_syntax_problem(host)) {
    log_("IP destinazione non valido: " + *problem + ".", true);
    return;
  }
  // The address goes into the record before the port is checked, so a rejected Apply still
  // changes where a Test sends.
  cfg_["ip"] = host;
  int port = 0;
  try {
    port = port_from_text(port_entry->text().toStdString());
  } catch (const ConfigError&) {
    log_("Porta non valida.", true);
    return;
  }
  cfg_["port"] = port;
  cfg_["next_message"] = trimmed_text(next_msg_entry);
  cfg_["prev_message"] = trimmed_text(prev_msg_entry);
  cfg_["next_key"] = key_name_for(next_key_option, "right");
  cfg_["prev_key"] = key_name_for(prev_key_option, "left");
  cfg_["toggle_mode"] = toggle_checkbox->isChecked();

  std::optional<std::string> backup;
  try {
    backup = save_config(cfg_);
  } catch (const ConfigError& e) {
    log_(std::string("Errore salvataggio configurazione: ") + e.what(), true);
    return;
  }
  if (backup)
    log_("Configurazione salvata. Il contenuto precedente, non valido, è conservato in " + *backup +
             ".",
         false);
  else
    log_("Configurazione salvata.", false);
  remember_shown();
  log_notices();
  resolver_->look_up(cfg_["ip"].get<std::string>());
}

void SettingsForm::test_osc() {
  if (!test_btn->isEnabled()) return;                // a Test is still under way
  if (test_worker_.joinable()) test_worker_.join();  // the last one, already finished
  test_btn->setEnabled(false);
  // Uses the applied record, not the fields, and ignores toggle mode: one 1 on each address.
  test_worker_ = std::thread([this, cfg = cfg_, resolver = resolver_] {
    std::string line = "Messaggi di test inviati.";
    bool error = false;
    try {
      // Connected, so that a destination that answers "port closed" is heard.
      auto sender = connected_sender_for(with_numeric_host(cfg, *resolver));
      sender->send(required_text(cfg, "next_message"), 1);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      sender->send(required_text(cfg, "prev_message"), 1);
      if (sender->port_closed(PORT_CLOSED_WAIT)) {
        line = "Nessun programma riceve su " + required_text(cfg, "ip") + ":" +
               std::to_string(port_from_config(required(cfg, "port"))) + " (porta chiusa).";
        error = true;
      }
    } catch (const std::exception& e) {
      line = std::string("Errore invio test: ") + e.what();
      error = true;
    }
    // Dropped with the form if it is closed first: the destructor waits for this thread.
    QMetaObject::invokeMethod(
        this,
        [this, line, error] {
          log_(line, error);
          test_btn->setEnabled(true);
        },
        Qt::QueuedConnection);
  });
}

}  // namespace quarnel
