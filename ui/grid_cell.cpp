/*
 * Pads a single grid cell by nesting the widget in a box layout with margins.
 */
#include "ui/grid_cell.h"

#include <QVBoxLayout>

namespace quarnel {

void place(QGridLayout* grid, QWidget* widget, int row, int column, Padding padding,
           Qt::Alignment alignment) {
  auto* cell = new QVBoxLayout;
  cell->setContentsMargins(padding.x, padding.top, padding.x, padding.bottom);
  cell->addWidget(widget, 0, alignment);
  // The grid takes ownership of the nested layout.
  grid->addLayout(cell, row, column);
}

}  // namespace quarnel
