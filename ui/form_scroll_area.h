#pragma once

#include <QScrollArea>

namespace quarnel {

// Holds the form's rows: on a screen with room it asks for their whole height, so nothing
// scrolls; on a small or scaled screen the window may shrink below that, and the rows scroll
// up and down, never sideways. A plain QScrollArea would ask for at most 24 lines of text.
class FormScrollArea : public QScrollArea {
 public:
  explicit FormScrollArea(QWidget* rows, QWidget* parent = nullptr);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
};

}  // namespace quarnel
