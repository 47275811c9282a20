#include "ui/theme.h"

#include <QApplication>
#include <QPalette>
#include <QStyleFactory>

namespace quarnel {

namespace {

const QColor BLUE("#1F6AA5");
const QColor BLUE_HOVER("#144870");

// Flat scroll bars: a rounded handle on the field's own colour. The log's bar moves at every
// press, and Fusion's, drawn with gradients, cost the window more time per press than the
// press itself (0.3-0.45 ms of CPU against about 0.3 for hook, press and send).
const char* const SCROLL_BAR_STYLE =
    "QScrollBar:vertical { background: #1D1E1E; width: 12px; margin: 0; }"
    "QScrollBar:horizontal { background: #1D1E1E; height: 12px; margin: 0; }"
    "QScrollBar::handle { background: #565B5E; border-radius: 4px; margin: 2px; }"
    "QScrollBar::handle:hover { background: #7A7A7A; }"
    "QScrollBar::handle:vertical { min-height: 24px; }"
    "QScrollBar::handle:horizontal { min-width: 24px; }"
    "QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; }"
    "QScrollBar::add-page, QScrollBar::sub-page { background: none; }";

}  // namespace

void apply_dark_theme(QApplication& app) {
  // Fusion draws every widget from the palette, so the look does not depend on the desktop.
  app.setStyle(QStyleFactory::create("Fusion"));

  QPalette palette;
  palette.setColor(QPalette::Window, QColor("#242424"));
  palette.setColor(QPalette::WindowText, QColor("#DCE4EE"));
  palette.setColor(QPalette::Base, QColor("#1D1E1E"));
  palette.setColor(QPalette::AlternateBase, QColor("#2B2B2B"));
  palette.setColor(QPalette::Text, QColor("#DCE4EE"));
  palette.setColor(QPalette::PlaceholderText, QColor("#7A7A7A"));
  palette.setColor(QPalette::Button, QColor("#343638"));
  palette.setColor(QPalette::ButtonText, QColor("#DCE4EE"));
  palette.setColor(QPalette::Highlight, BLUE);
  palette.setColor(QPalette::HighlightedText, Qt::white);
  palette.setColor(QPalette::ToolTipBase, QColor("#2B2B2B"));
  palette.setColor(QPalette::ToolTipText, QColor("#DCE4EE"));
  palette.setColor(QPalette::Link, QColor("#3B8ED0"));
  palette.setColor(QPalette::Disabled, QPalette::Text, QColor("#6B6B6B"));
  palette.setColor(QPalette::Disabled, QPalette::ButtonText, QColor("#6B6B6B"));
  palette.setColor(QPalette::Disabled, QPalette::WindowText, QColor("#6B6B6B"));
  app.setPalette(palette);

  app.setStyleSheet(QString(PANEL_STYLE) + "QPushButton { background-color: " + BLUE.name() +
                    "; color: white; border: none; border-radius: 6px; padding: 6px 12px; }"
                    "QPushButton:hover { background-color: " +
                    BLUE_HOVER.name() +
                    "; }"
                    "QPushButton:focus { border: 1px solid #8EC1EA; }"
                    "QLineEdit, QComboBox { border: 2px solid #565B5E; border-radius: 6px;"
                    " padding: 3px 6px; background-color: #343638; }"
                    "QLineEdit:focus, QComboBox:focus { border-color: " +
                    BLUE.name() + "; }" + SCROLL_BAR_STYLE);
}

}  // namespace quarnel
