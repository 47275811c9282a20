// The further destinations' table: what Apply writes back for each kind of entry and each edit.
// A row the user left alone must be its entry as the file holds it, and an edit must touch only
// what it changed.

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <functional>
#include <string>

#include "core/settings/config.h"
#include "ui/destination_presets.h"
#include "ui/destinations_table.h"

namespace quarnel {
namespace {

Config record_with(const Config& entries) {
  Config record = DEFAULT_CONFIG;
  record["also_send_to"] = entries;
  return record;
}

const DestinationPreset& preset_named(std::string_view label) {
  for (const DestinationPreset& preset : DESTINATION_PRESETS)
    if (preset.label == label) return preset;
  throw std::logic_error("no preset " + std::string(label));
}

void set_cell(DestinationsTable& table, int row, int column, const QString& text) {
  table.cells->item(row, column)->setText(text);
}

struct Edit {
  const char* name;
  Config in_file;                                // also_send_to as the file holds it
  std::function<void(DestinationsTable&)> edit;  // what the user does; none: nothing
  Config written;                                // what Apply writes, when edited
  bool edited;
};

class DestinationsTableEdit : public ::testing::TestWithParam<Edit> {};

TEST_P(DestinationsTableEdit, WritesWhatTheUserChangedAndKeepsTheRestAsWritten) {
  const Edit& c = GetParam();
  DestinationsTable table;
  table.show_record(record_with(c.in_file));
  if (c.edit) c.edit(table);
  EXPECT_EQ(table.edited(), c.edited);
  EXPECT_EQ(table.entries().dump(), c.written.dump());
}

// An object with keys the table does not show, in an order of the user's.
const Config QLAB_ENTRY = Config::parse(
    R"({"value": "none", "to": "qlab.local:53000", "next_message": "/go", "toggle_mode": false,
        "note": "main QLab"})");

INSTANTIATE_TEST_SUITE_P(
    Cases, DestinationsTableEdit,
    ::testing::Values(
        Edit{"untouched_texts_and_object_stay_as_written",
             Config::array({" 10.0.0.5:9000", QLAB_ENTRY}),
             {},
             Config::array({" 10.0.0.5:9000", QLAB_ENTRY}),
             false},
        Edit{"a_text_given_an_address_becomes_an_object_with_it",
             Config::array({"luci.local:8000"}),
             [](DestinationsTable& t) { set_cell(t, 0, DestinationsTable::NEXT, "/eos/key/go_0"); },
             Config::array({{{"to", "luci.local:8000"}, {"next_message", "/eos/key/go_0"}}}), true},
        Edit{"an_objects_value_changed_keeps_its_other_keys_in_place", Config::array({QLAB_ENTRY}),
             [](DestinationsTable& t) { set_cell(t, 0, DestinationsTable::VALUE, "float"); },
             Config::array({Config::parse(
                 R"({"value": "float", "to": "qlab.local:53000", "next_message": "/go",
                     "toggle_mode": false, "note": "main QLab"})")}),
             true},
        Edit{"an_objects_cell_emptied_takes_the_records_again", Config::array({QLAB_ENTRY}),
             [](DestinationsTable& t) { set_cell(t, 0, DestinationsTable::NEXT, ""); },
             Config::array({Config::parse(
                 R"({"value": "none", "to": "qlab.local:53000", "toggle_mode": false,
                     "note": "main QLab"})")}),
             true},
        Edit{"a_preset_keeps_the_rows_host_and_takes_its_port_addresses_and_value",
             Config::array({"10.0.0.9:9000"}),
             [](DestinationsTable& t) {
               t.cells->setCurrentCell(0, DestinationsTable::TO);
               t.apply_preset(preset_named("QLab 5"));
             },
             Config::array({{{"to", "10.0.0.9:53000"},
                             {"next_message", "/go"},
                             {"prev_message", "/playhead/previous"},
                             {"value", "none"}}}),
             true},
        Edit{"the_plain_pulse_keeps_the_rows_port", Config::array({QLAB_ENTRY}),
             [](DestinationsTable& t) {
               t.cells->setCurrentCell(0, DestinationsTable::TO);
               t.apply_preset(preset_named("Impulso semplice (int 1 e 0)"));
             },
             Config::array({Config::parse(
                 R"({"value": "int", "to": "qlab.local:53000", "toggle_mode": false,
                     "note": "main QLab"})")}),
             true},
        Edit{"a_row_removed_leaves_the_others_as_written", Config::array({"a.local:1", QLAB_ENTRY}),
             [](DestinationsTable& t) {
               t.cells->setCurrentCell(0, DestinationsTable::TO);
               t.remove_row();
             },
             Config::array({QLAB_ENTRY}), true}),
    [](const auto& info) { return std::string(info.param.name); });

// What a keyboard user does: F2 on a cell opens it, Return commits it; a list pasted into a new
// row's destination becomes a row for each of its texts.
TEST(DestinationsTableKeyboard, EditsACellAndSplitsAPastedList) {
  DestinationsTable table;
  table.show_record(record_with(Config::array({"luci.local:8000"})));
  table.show();
  // Types into the cell editor that is open, and commits it with Return.
  const auto type_into_open_cell = [&](const QString& text) {
    auto* editor = table.cells->findChild<QLineEdit*>();
    ASSERT_NE(editor, nullptr) << "no cell is open for typing";
    editor->setText(text);
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(editor, &enter);
    QApplication::processEvents();
    // The closed editor goes only now, so that the next one found is the next one opened.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  };
  table.cells->setCurrentCell(0, DestinationsTable::PREV);
  QKeyEvent f2(QEvent::KeyPress, Qt::Key_F2, Qt::NoModifier);
  QApplication::sendEvent(table.cells, &f2);
  type_into_open_cell("/eos/key/stop");
  table.add_row();  // opens the new row's destination for typing
  type_into_open_cell("b.local:2, c.local:3");
  EXPECT_EQ(table.entries().dump(),
            Config::array({{{"to", "luci.local:8000"}, {"prev_message", "/eos/key/stop"}},
                           "b.local:2",
                           "c.local:3"})
                .dump());
}

}  // namespace
}  // namespace quarnel
