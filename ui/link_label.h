#pragma once

#include <QLabel>
#include <QUrl>

namespace quarnel {

// A label that opens `url` in the default browser when clicked with the left button.
class LinkLabel : public QLabel {
 public:
  LinkLabel(const QString& text, QUrl url, QWidget* parent = nullptr);

 protected:
  void mousePressEvent(QMouseEvent* event) override;

 private:
  QUrl url_;
};

}  // namespace quarnel
