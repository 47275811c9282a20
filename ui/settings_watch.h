#pragma once

#include <QFileSystemWatcher>
#include <QObject>
#include <QStringList>
#include <QTimer>

namespace quarnel {

// Tells when the settings file may have changed on disk: written in place, replaced by a rename
// (as editors and the window's own Apply save), deleted or created. It watches the folder as
// well as the file, since a watch on the file alone ends with the file it was set on; and when
// the file is a symbolic link, the folder of every link on the way and of the file it ends on,
// where an editor saves the real file. A burst of changes gives one `changed`, at most DELAY
// after the first of them: the events of one save (a rename, a write and a close) come together,
// and the presses take the saved settings from that `changed` on, so the next event loop turn
// is soon enough to gather them.
class SettingsWatch : public QObject {
  Q_OBJECT

 public:
  static constexpr int DELAY_MS = 0;

  explicit SettingsWatch(QObject* parent = nullptr);

 signals:
  void changed();

 private:
  void watch_paths();
  void note_change();

  QFileSystemWatcher watcher_;
  QTimer delay_;
};

}  // namespace quarnel
