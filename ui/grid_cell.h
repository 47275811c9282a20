#pragma once

#include <QGridLayout>
#include <QWidget>

namespace quarnel {

// Space around a widget inside its grid cell: `x` left and right, then above and below.
struct Padding {
  int x = 0;
  int top = 0;
  int bottom = 0;
};

// Puts `widget` into a cell of `grid` with padding around it. No alignment fills the cell;
// an alignment holds the widget at that side at its natural size.
void place(QGridLayout* grid, QWidget* widget, int row, int column, Padding padding,
           Qt::Alignment alignment = {});

}  // namespace quarnel
