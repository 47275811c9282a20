#include "ui/link_label.h"

#include <QDesktopServices>
#include <QMouseEvent>

namespace quarnel {

LinkLabel::LinkLabel(const QString& text, QUrl url, QWidget* parent)
    : QLabel(text, parent), url_(std::move(url)) {
  setCursor(Qt::PointingHandCursor);
}

void LinkLabel::mousePressEvent(QMouseEvent* event) {
  // A browser that fails to start is not worth a log line: the label is only a credit.
  if (event->button() == Qt::LeftButton) QDesktopServices::openUrl(url_);
  QLabel::mousePressEvent(event);
}

}  // namespace quarnel
