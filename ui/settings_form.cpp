#include "ui/settings_form.h"

#include <QGridLayout>
#include <QLabel>
#include <chrono>
#include <map>
#include <thread>

#include "core/numeric_host.h"
#include "core/osc_sender.h"
#include "core/port.h"
#include "ui/grid_cell.h"

namespace quarnel {

namespace {

constexpr Padding LABEL_PADDING{10, 10, 2};
constexpr Padding FIELD_PADDING{10, 0, 0};

QLineEdit* add_text_field(QGridLayout* grid, int row, const char* label) {
  place(grid, new QLabel(label), row, 0, LABEL_PADDING, Qt::AlignLeft);
  auto* field = new QLineEdit;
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
}

SettingsForm::~SettingsForm() {
  if (test_worker_.joinable()) test_worker_.join();
}

int SettingsForm::idx_of(std::string_view keyname) {
  for (std::size_t i = 0; i < KEY_OPTIONS.size(); ++i)
    if (KEY_OPTIONS[i].name == keyname) return static_cast<int>(i);
  return 0;
}

void SettingsForm::load_values() {
  auto show = [this](QLineEdit* field, const char* key) {
    field->setText(QString::fromStdString(value_text(required(cfg_, key))));
  };
  show(ip_entry, "ip");
  show(port_entry, "port");
  show(next_msg_entry, "next_message");
  show(prev_msg_entry, "prev_message");
  next_key_option->setCurrentIndex(idx_of(value_text(required(cfg_, "next_key"))));
  prev_key_option->setCurrentIndex(idx_of(value_text(required(cfg_, "prev_key"))));
}

void SettingsForm::save_config_btn() {
  // The address goes into the record before the port is checked, so a rejected Apply still
  // changes where a Test sends.
  cfg_["ip"] = trimmed_text(ip_entry);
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
      OSCSender sender = sender_for(with_numeric_host(cfg, *resolver));
      sender.send(required_text(cfg, "next_message"), 1);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      sender.send(required_text(cfg, "prev_message"), 1);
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
