#include "ui/theme.h"

#include <QApplication>
#include <QPalette>
#include <QStyleFactory>

namespace quarnel {

namespace {

const QColor BLUE("#1F6AA5");
const QColor BLUE_HOVER("#144870");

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
                    BLUE.name() + "; }");
}

}  // namespace quarnel
