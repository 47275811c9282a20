#pragma once

#include <QPushButton>
#include <QTableWidget>
#include <QWidget>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/settings/config.h"
#include "ui/destination_presets.h"

namespace quarnel {

// The cells of "Altre destinazioni": one row for each entry of `also_send_to`, one tab stop for
// them all, as a line of the form is one. Tab leaves it, the arrows move between cells, typing or
// F2 edits one, Return applies; Insert adds a row, Delete removes the current one, and the menu
// key offers the presets.
class DestinationCells : public QTableWidget {
  Q_OBJECT

 public:
  using QTableWidget::QTableWidget;

  // Moves the keyboard to the form's next field (or the one before), as Tab does in a line.
  void leave(bool forward) { focusNextPrevChild(forward); }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 signals:
  void return_pressed();
  void insert_pressed();
  void delete_pressed();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
};

// The further destinations as a small table: destination, NEXT and PREV address, value. A cell
// left empty takes the record's own, which it shows in grey. Apply writes what the user changed
// and keeps what the user left alone as the file holds it: a row untouched is its entry as
// written, a plain "host:port" text stays a text until it gains a message of its own, and an
// entry object keeps the keys the table does not show (toggle_mode, any other).
class DestinationsTable : public QWidget {
  Q_OBJECT

 public:
  enum Column { TO = 0, NEXT = 1, PREV = 2, VALUE = 3 };

  explicit DestinationsTable(QWidget* parent = nullptr);

  // Shows the entries of `record`'s also_send_to (a value that is no list shows as one row, for
  // the user to mend), with the record's own addresses and value in grey where a row takes them.
  void show_record(const Config& record);

  // From now on the rows count as the user's, even when they read as the file does: a reload kept
  // them over a file that changed.
  void keep_as_edit() { kept_as_edit_ = true; }

  // Whether the rows differ from what show_record() put there.
  bool edited() const;

  // The rows as also_send_to's entries, in their order.
  Config entries() const;

  // The first address the user typed that holds a character that does not show, as a line's
  // reason ("\"host:porta\": NEXT contiene ..."); none when there is none.
  std::optional<std::string> hidden_character_problem() const;

  // A row at the end, made current, its destination cell open for typing.
  void add_row();
  // Removes the current row.
  void remove_row();
  // Fills the current row (a new one when there is none) with `preset`, keeping its host.
  void apply_preset(const DestinationPreset& preset);

  DestinationCells* cells;
  QPushButton* add_btn;
  QPushButton* remove_btn;
  QPushButton* preset_btn;

 signals:
  void return_pressed();

 private:
  // An entry as the file holds it, and what its row showed for it.
  struct Shown {
    Config entry;
    QStringList texts;
  };

  QString text(int row, int column) const;
  QStringList texts(int row) const;
  void set_texts(int row, const QStringList& texts);
  // A destination typed with commas is a list pasted: one row for each of its texts.
  void split_pasted_list(int row);
  void set_inherited(const Config& record);

  std::map<int, Shown> shown_;         // by the id each row carries in its first cell
  QStringList inherited_{"", "", ""};  // the record's own NEXT, PREV and value
  std::vector<int> shown_order_;
  int next_id_ = 0;
  bool kept_as_edit_ = false;
  bool splitting_ = false;
};

}  // namespace quarnel
