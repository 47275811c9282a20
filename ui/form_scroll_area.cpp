#include "ui/form_scroll_area.h"

#include <QScrollBar>

namespace quarnel {

namespace {

// Enough to show a label and its field, and the scroll bar's arrows.
constexpr int MIN_VISIBLE_LINES = 4;

}  // namespace

FormScrollArea::FormScrollArea(QWidget* rows, QWidget* parent) : QScrollArea(parent) {
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setWidgetResizable(true);
  setWidget(rows);
  setFocusPolicy(Qt::NoFocus);  // Tab goes from field to field, as without it
  // The panel's colour shows through.
  setStyleSheet("QScrollArea { background: transparent; }");
  viewport()->setAutoFillBackground(false);
  rows->setAutoFillBackground(false);
}

QSize FormScrollArea::sizeHint() const { return widget()->sizeHint(); }

QSize FormScrollArea::minimumSizeHint() const {
  // As wide as the rows need with the scroll bar beside them, so nothing is cut at the side.
  return {widget()->minimumSizeHint().width() + verticalScrollBar()->sizeHint().width(),
          MIN_VISIBLE_LINES * fontMetrics().height()};
}

}  // namespace quarnel
