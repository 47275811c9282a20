#pragma once

#include <QApplication>
#include <QColor>
#include <QElapsedTimer>
#include <QStringList>
#include <QTextBlock>
#include <functional>
#include <ostream>

#include "ui/main_window.h"

// GoogleTest shows a QString in a failure message as its text, not as its bytes.
inline void PrintTo(const QString& text, std::ostream* out) {
  *out << '"' << text.toStdString() << '"';
}

namespace quarnel::testing {

// Runs the event loop until `done` holds or `timeout_ms` passes; returns `done()`.
inline bool wait_until(const std::function<bool()>& done, int timeout_ms = 3000) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < timeout_ms)
    QApplication::processEvents(QEventLoop::AllEvents, 10);
  return done();
}

// The log's lines as the user reads them, without the trailing empty line.
inline QStringList log_lines(const OSCQuarnelApp& window) {
  QStringList lines = window.logbox->toPlainText().split('\n');
  if (!lines.isEmpty() && lines.back().isEmpty()) lines.pop_back();
  return lines;
}

// The colour line `index` of the log is drawn in.
inline QString log_colour(const OSCQuarnelApp& window, int index) {
  const QTextBlock block = window.logbox->document()->findBlockByNumber(index);
  const QTextCharFormat format = block.begin().fragment().charFormat();
  return format.hasProperty(QTextFormat::ForegroundBrush)
             ? format.foreground().color().name(QColor::HexRgb).toUpper()
             : QString("uncoloured");
}

// A log line without its "[HH:MM:SS] " time stamp.
inline QString without_time(const QString& line) { return line.mid(11); }

}  // namespace quarnel::testing
