#pragma once

#include <sys/types.h>

#include <QRect>
#include <QString>
#include <QStringList>
#include <optional>
#include <string>
#include <vector>

namespace quarnel::testing {

// What a screen reader reads of the windows of process `pid`: its objects on the accessibility
// bus (AT-SPI) of the session bus in DBUS_SESSION_BUS_ADDRESS. Needs a QCoreApplication. A Qt
// program shows up there once accessibility is on (QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1).
class AccessibleProgram {
 public:
  explicit AccessibleProgram(pid_t pid) : pid_(pid) {}

  // The names of all its objects (a label's name is its text); empty while it is not on the bus.
  QStringList names() const;

  // The content of its first text field or view named `name`; none while there is none.
  std::optional<QString> text_of(const QString& name) const;

  // The window's log as a screen reader reads it: one entry a line, each without its
  // "[HH:MM:SS] " stamp; empty while there is none.
  QStringList log_lines() const;
  // Those of them that start with `start`.
  QStringList log_lines_starting(const QString& start) const;
  // The same as the standard library's texts, for suites that compare and print those; all the
  // lines when `start` is empty.
  std::vector<std::string> log_texts(const QString& start = {}) const;

  // Where on the screen its first object named `name` is, of the role named `role` when one is
  // given ("text", "push button"); none while there is none.
  std::optional<QRect> extents_of(const QString& name, const QString& role = {}) const;

 private:
  pid_t pid_;
};

}  // namespace quarnel::testing
