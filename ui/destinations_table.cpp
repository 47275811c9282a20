#include "ui/destinations_table.h"

#include <QAction>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QStyledItemDelegate>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <utility>

#include "core/hidden_characters.h"
#include "core/settings/destinations.h"
#include "core/shown_text.h"

namespace quarnel {

namespace {

// Which entry of the last show_record() a row is; a row the user added has none.
constexpr int ENTRY_ID_ROLE = Qt::UserRole;
// The record's own text a cell takes while it is empty, drawn in grey.
constexpr int INHERITED_ROLE = Qt::UserRole + 1;

// The entry keys the message columns show, in column order.
constexpr std::array<std::pair<int, const char*>, 3> MESSAGE_KEYS{{
    {DestinationsTable::NEXT, "next_message"},
    {DestinationsTable::PREV, "prev_message"},
    {DestinationsTable::VALUE, VALUE_KEY},
}};

// The rows that show before the cells scroll.
constexpr int ROWS_SHOWN = 3;

QString shown_text(const Config& value) { return QString::fromStdString(value_text(value)); }

// What a row shows for an entry: a text as written, an object's keys as written (empty where it
// takes the record's), anything else as the file holds it, for the user to mend.
QStringList texts_of(const Config& entry) {
  QStringList texts{"", "", "", ""};
  if (entry.is_object()) {
    if (entry.contains(ENTRY_TO)) texts[DestinationsTable::TO] = shown_text(entry[ENTRY_TO]);
    for (const auto& [column, key] : MESSAGE_KEYS)
      if (entry.contains(key)) texts[column] = shown_text(entry[key]);
  } else {
    texts[DestinationsTable::TO] = shown_text(entry);
  }
  return texts;
}

// Edits a cell in a line, and a value by a choice of the three (or one from the file that is
// none of them, kept while untouched); Tab leaves the cells for the form's next field.
class CellDelegate : public QStyledItemDelegate {
 public:
  explicit CellDelegate(DestinationCells* cells) : QStyledItemDelegate(cells), cells_(cells) {}

  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                        const QModelIndex& index) const override {
    if (index.column() != DestinationsTable::VALUE)
      return QStyledItemDelegate::createEditor(parent, option, index);
    auto* choice = new QComboBox(parent);
    choice->addItem("");
    for (const ValueKind kind : {ValueKind::integer, ValueKind::floating, ValueKind::none})
      choice->addItem(QString::fromUtf8(value_kind_name(kind).data(),
                                        static_cast<qsizetype>(value_kind_name(kind).size())));
    return choice;
  }

  void setEditorData(QWidget* editor, const QModelIndex& index) const override {
    auto* choice = qobject_cast<QComboBox*>(editor);
    if (!choice) return QStyledItemDelegate::setEditorData(editor, index);
    const QString text = index.data(Qt::EditRole).toString();
    if (choice->findText(text) < 0) choice->addItem(text);
    choice->setCurrentIndex(choice->findText(text));
  }

  void setModelData(QWidget* editor, QAbstractItemModel* model,
                    const QModelIndex& index) const override {
    auto* choice = qobject_cast<QComboBox*>(editor);
    if (!choice) return QStyledItemDelegate::setModelData(editor, model, index);
    model->setData(index, choice->currentText(), Qt::EditRole);
  }

 protected:
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
    QStyledItemDelegate::initStyleOption(option, index);
    const QString inherited = index.data(INHERITED_ROLE).toString();
    if (!option->text.isEmpty() || inherited.isEmpty()) return;
    option->text = inherited;
    option->font.setItalic(true);
    const QColor grey = option->palette.color(QPalette::PlaceholderText);
    option->palette.setColor(QPalette::Text, grey);
  }

  bool eventFilter(QObject* editor, QEvent* event) override {
    if (event->type() == QEvent::KeyPress) {
      const auto* key = static_cast<QKeyEvent*>(event);
      const bool tab = key->key() == Qt::Key_Tab && !(key->modifiers() & Qt::ShiftModifier);
      const bool backtab = key->key() == Qt::Key_Backtab ||
                           (key->key() == Qt::Key_Tab && (key->modifiers() & Qt::ShiftModifier));
      if ((tab || backtab) && !(key->modifiers() & Qt::ControlModifier)) {
        // As in a line of the form: the cell keeps what was typed, and the keyboard moves on.
        auto* widget = static_cast<QWidget*>(editor);
        emit commitData(widget);
        emit closeEditor(widget, NoHint);
        cells_->leave(tab);
        return true;
      }
    }
    return QStyledItemDelegate::eventFilter(editor, event);
  }

 private:
  DestinationCells* cells_;
};

}  // namespace

QSize DestinationCells::sizeHint() const {
  const int frame = 2 * frameWidth();
  const int row = verticalHeader()->defaultSectionSize();
  // A "host:port" and two addresses of a few levels read whole. As tall for one row as for
  // three, so that the form does not jump as rows come and go.
  return {fontMetrics().horizontalAdvance(QString(56, 'x')) + frame,
          horizontalHeader()->sizeHint().height() + ROWS_SHOWN * row + frame};
}

QSize DestinationCells::minimumSizeHint() const {
  const int frame = 2 * frameWidth();
  return {fontMetrics().horizontalAdvance(QString(20, 'x')) + frame,
          horizontalHeader()->sizeHint().height() + verticalHeader()->defaultSectionSize() + frame};
}

void DestinationCells::resizeEvent(QResizeEvent* event) {
  QTableWidget::resizeEvent(event);
  // The destination takes the most, the value what its longest word needs, the addresses share
  // the rest; the user may still drag the columns wider.
  const int width = viewport()->width();
  const int value = std::max(horizontalHeader()->sectionSizeHint(DestinationsTable::VALUE),
                             fontMetrics().horizontalAdvance("float") + 24);
  const int rest = std::max(0, width - value);
  const int to = rest * 9 / 20;
  setColumnWidth(DestinationsTable::TO, to);
  setColumnWidth(DestinationsTable::NEXT, (rest - to) / 2);
  setColumnWidth(DestinationsTable::PREV, rest - to - (rest - to) / 2);
  setColumnWidth(DestinationsTable::VALUE, value);
}

void DestinationCells::keyPressEvent(QKeyEvent* event) {
  if (state() != EditingState && event->modifiers() == Qt::NoModifier) {
    switch (event->key()) {
      case Qt::Key_Return:
      case Qt::Key_Enter:
        emit return_pressed();
        return;
      case Qt::Key_Insert:
        emit insert_pressed();
        return;
      case Qt::Key_Delete:
        emit delete_pressed();
        return;
      default:
        break;
    }
  }
  QTableWidget::keyPressEvent(event);
}

DestinationsTable::DestinationsTable(QWidget* parent) : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(4);

  cells = new DestinationCells(0, 4);
  cells->setHorizontalHeaderLabels({"Destinazione", "NEXT", "PREV", "Valore"});
  cells->verticalHeader()->hide();
  // Widths by share of the whole (see resizeEvent), which the user may still drag.
  cells->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  cells->setTabKeyNavigation(false);  // Tab goes to the next field, as from a line
  cells->setSelectionMode(QAbstractItemView::SingleSelection);
  cells->setWordWrap(false);
  // A cut destination keeps its port in sight, a cut address its last level.
  cells->setTextElideMode(Qt::ElideMiddle);
  cells->setEditTriggers(QAbstractItemView::AnyKeyPressed | QAbstractItemView::DoubleClicked |
                         QAbstractItemView::EditKeyPressed);
  cells->setItemDelegate(new CellDelegate(cells));
  cells->setAccessibleName("Altre destinazioni");
  cells->setToolTip(
      "Una riga per destinazione: host:porta, indirizzi NEXT e PREV, valore (int, float, none). "
      "Una cella vuota usa quelli della destinazione principale, mostrati in grigio. Ins aggiunge "
      "una riga, Canc la rimuove, il tasto menu offre le preimpostazioni.");
  layout->addWidget(cells);

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(4);
  add_btn = new QPushButton("+");
  add_btn->setAccessibleName("Aggiungi destinazione");
  add_btn->setToolTip("Aggiungi destinazione (Ins)");
  remove_btn = new QPushButton(QString::fromUtf8("\u2212"));
  remove_btn->setAccessibleName("Rimuovi destinazione");
  remove_btn->setToolTip("Rimuovi la destinazione selezionata (Canc)");
  preset_btn = new QPushButton("Preset");
  preset_btn->setAccessibleName("Preset destinazione");
  preset_btn->setToolTip(
      "Riempie la riga selezionata (o una nuova) per QLab 5, ETC Eos, Bitfocus Companion, "
      "Resolume o un impulso semplice");
  auto* presets = new QMenu(preset_btn);
  for (const DestinationPreset& preset : DESTINATION_PRESETS) {
    QAction* action = presets->addAction(
        QString::fromUtf8(preset.label.data(), static_cast<qsizetype>(preset.label.size())));
    connect(action, &QAction::triggered, this, [this, &preset] { apply_preset(preset); });
  }
  preset_btn->setMenu(presets);
  // One tab stop for the table, as for a line: the keys above do what these do.
  for (QPushButton* button : {add_btn, remove_btn, preset_btn}) {
    button->setFocusPolicy(Qt::NoFocus);
    // Narrow, so that the form still fits a scaled small screen beside the log.
    button->setStyleSheet("QPushButton { padding: 3px 8px; }");
    buttons->addWidget(button);
  }
  buttons->addStretch(1);
  layout->addLayout(buttons);

  connect(add_btn, &QPushButton::clicked, this, &DestinationsTable::add_row);
  connect(remove_btn, &QPushButton::clicked, this, &DestinationsTable::remove_row);
  connect(cells, &DestinationCells::insert_pressed, this, &DestinationsTable::add_row);
  connect(cells, &DestinationCells::delete_pressed, this, &DestinationsTable::remove_row);
  connect(cells, &DestinationCells::return_pressed, this, &DestinationsTable::return_pressed);
  connect(cells, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
    if (item->column() == TO && !splitting_) split_pasted_list(item->row());
  });

  // The menu key (or a right click) offers the same, with the presets.
  cells->setContextMenuPolicy(Qt::ActionsContextMenu);
  auto* add = new QAction("Aggiungi destinazione", cells);
  auto* remove = new QAction("Rimuovi destinazione", cells);
  connect(add, &QAction::triggered, this, &DestinationsTable::add_row);
  connect(remove, &QAction::triggered, this, &DestinationsTable::remove_row);
  auto* separator = new QAction(cells);
  separator->setSeparator(true);
  cells->addActions({add, remove, separator});
  cells->addActions(presets->actions());
}

QString DestinationsTable::text(int row, int column) const {
  const QTableWidgetItem* item = cells->item(row, column);
  return item ? item->text() : QString();
}

QStringList DestinationsTable::texts(int row) const {
  return {text(row, TO), text(row, NEXT), text(row, PREV), text(row, VALUE)};
}

void DestinationsTable::set_texts(int row, const QStringList& texts) {
  for (int column = TO; column <= VALUE; ++column) {
    QTableWidgetItem* item = cells->item(row, column);
    if (!item) {
      item = new QTableWidgetItem;
      if (column != TO) item->setData(INHERITED_ROLE, inherited_[column - 1]);
      cells->setItem(row, column, item);
    }
    item->setText(texts[column]);
  }
}

void DestinationsTable::set_inherited(const Config& record) {
  inherited_ = {shown_text(required(record, "next_message")),
                shown_text(required(record, "prev_message")),
                record.contains(VALUE_KEY) ? shown_text(record[VALUE_KEY]) : QString("int")};
  for (int row = 0; row < cells->rowCount(); ++row)
    for (int column = NEXT; column <= VALUE; ++column)
      if (QTableWidgetItem* item = cells->item(row, column))
        item->setData(INHERITED_ROLE, inherited_[column - 1]);
}

void DestinationsTable::show_record(const Config& record) {
  const QSignalBlocker quiet(cells);
  cells->setRowCount(0);
  shown_.clear();
  shown_order_.clear();
  kept_as_edit_ = false;
  set_inherited(record);
  const auto list = record.find(ALSO_SEND_TO);
  if (list != record.end()) {
    // A value that is no list is one row, as the file holds it.
    const Config entries = list->is_array() ? *list : Config::array({*list});
    for (const Config& entry : entries) {
      const int row = cells->rowCount();
      cells->insertRow(row);
      const int id = next_id_++;
      shown_[id] = {entry, texts_of(entry)};
      shown_order_.push_back(id);
      set_texts(row, shown_[id].texts);
      cells->item(row, TO)->setData(ENTRY_ID_ROLE, id);
    }
  }
}

bool DestinationsTable::edited() const {
  if (kept_as_edit_ || cells->rowCount() != static_cast<int>(shown_order_.size())) return true;
  for (int row = 0; row < cells->rowCount(); ++row) {
    const QVariant id = cells->item(row, TO)->data(ENTRY_ID_ROLE);
    if (!id.isValid() || id.toInt() != shown_order_[static_cast<std::size_t>(row)]) return true;
    if (texts(row) != shown_.at(id.toInt()).texts) return true;
  }
  return false;
}

Config DestinationsTable::entries() const {
  Config list = Config::array();
  for (int row = 0; row < cells->rowCount(); ++row) {
    const QStringList now = texts(row);
    const QVariant id = cells->item(row, TO)->data(ENTRY_ID_ROLE);
    const auto shown = id.isValid() ? shown_.find(id.toInt()) : shown_.end();
    if (shown != shown_.end() && now == shown->second.texts) {
      list.push_back(shown->second.entry);  // as the file holds it
      continue;
    }
    // What the row showed before the user changed it; a row of one's own showed nothing.
    const Config* entry = shown != shown_.end() ? &shown->second.entry : nullptr;
    const QStringList was = entry ? shown->second.texts : QStringList{"", "", "", ""};
    const bool object = entry && entry->is_object();
    const bool text = entry && entry->is_string();
    const std::string to = now[TO].trimmed().toStdString();
    const bool own_messages = std::any_of(MESSAGE_KEYS.begin(), MESSAGE_KEYS.end(), [&](auto key) {
      return !now[key.first].trimmed().isEmpty();
    });
    if (!object && !own_messages) {
      list.push_back(text && now[TO] == was[TO] ? *entry : Config(to));
      continue;
    }
    Config written = object ? *entry : Config::object();
    if (!object || now[TO] != was[TO])
      written[ENTRY_TO] = text && now[TO] == was[TO] ? *entry : Config(to);
    for (const auto& [column, key] : MESSAGE_KEYS) {
      if (object && now[column] == was[column]) continue;  // as the file holds it
      const std::string typed = now[column].trimmed().toStdString();
      if (typed.empty())
        written.erase(key);
      else
        written[key] = typed;
    }
    list.push_back(std::move(written));
  }
  return list;
}

std::optional<std::string> DestinationsTable::hidden_character_problem() const {
  for (int row = 0; row < cells->rowCount(); ++row) {
    const QVariant id = cells->item(row, TO)->data(ENTRY_ID_ROLE);
    const auto seen = id.isValid() ? shown_.find(id.toInt()) : shown_.end();
    for (const auto& [column, direction] : {std::pair{NEXT, "NEXT"}, std::pair{PREV, "PREV"}}) {
      if (seen != shown_.end() && text(row, column) == seen->second.texts[column]) continue;
      const std::string address = text(row, column).trimmed().toStdString();
      if (auto hidden = first_hidden_character(address))
        return "\"" + shown(text(row, TO).trimmed().toStdString()) + "\": " + direction +
               " contiene " + describe(*hidden) + ", che non si vede";
    }
  }
  return std::nullopt;
}

void DestinationsTable::add_row() {
  const int row = cells->rowCount();
  cells->insertRow(row);
  set_texts(row, {"", "", "", ""});
  cells->setCurrentCell(row, TO);
  cells->setFocus(Qt::OtherFocusReason);
  cells->editItem(cells->item(row, TO));
}

void DestinationsTable::remove_row() {
  const int row = cells->currentRow();
  if (row < 0) return;
  cells->removeRow(row);
  cells->setFocus(Qt::OtherFocusReason);
}

void DestinationsTable::apply_preset(const DestinationPreset& preset) {
  int row = cells->currentRow();
  if (row < 0) {
    row = cells->rowCount();
    cells->insertRow(row);
    set_texts(row, {"", "", "", ""});
  }
  // The row's host stays: the receiver's machine is the user's to name.
  const QString to = text(row, TO).trimmed();
  const qsizetype colon = to.lastIndexOf(':');
  QString host = colon < 0 ? to : to.left(colon).trimmed();
  if (host.isEmpty()) host = "127.0.0.1";
  QString port = QString::number(preset.port);
  if (preset.port == 0) port = colon < 0 ? QString("9000") : to.mid(colon + 1).trimmed();
  const auto text_of = [](std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  };
  set_texts(row, {host + ":" + port, text_of(preset.next_message), text_of(preset.prev_message),
                  text_of(value_kind_name(preset.value))});
  cells->setCurrentCell(row, TO);
  cells->setFocus(Qt::OtherFocusReason);
}

void DestinationsTable::split_pasted_list(int row) {
  const QString typed = text(row, TO);
  if (!typed.contains(',')) return;
  const std::vector<std::string> pasted = texts_from_field(typed.toStdString());
  splitting_ = true;
  cells->item(row, TO)->setText(pasted.empty() ? QString() : QString::fromStdString(pasted[0]));
  for (std::size_t i = 1; i < pasted.size(); ++i) {
    const int added = row + static_cast<int>(i);
    cells->insertRow(added);
    set_texts(added, {QString::fromStdString(pasted[i]), "", "", ""});
  }
  splitting_ = false;
}

}  // namespace quarnel
