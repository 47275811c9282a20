#pragma once

#include <QFileSystemWatcher>
#include <QObject>
#include <QStringList>
#include <QTimer>

namespace quarnel {

// The paths a watch of the settings file follows: its folder, and for a link the folder of each
// link it leads through and of the file it ends on; last, that file itself, when it exists. None
// when the working folder is gone, also when it goes while they are being taken.
QStringList settings_paths_to_watch();

// Tells when the settings file may have changed on disk: written in place, replaced by a rename
// (as editors and the window's own Apply save), deleted or created. It watches the folder as
// well as the file, since a watch on the file alone ends with the file it was set on; and when
// the file is a symbolic link, the folder of every link on the way and of the file it ends on,
// where an editor saves the real file. The working folder's parent tells when the folder itself
// is renamed, moved or removed. A burst of changes gives one `changed`, at most DELAY
// after the first of them: the events of one save (a rename, a write and a close) come together,
// and the presses take the saved settings from that `changed` on, so the next event loop turn
// is soon enough to gather them.
class SettingsWatch : public QObject {
  Q_OBJECT

 public:
  static constexpr int DELAY_MS = 0;

  explicit SettingsWatch(QObject* parent = nullptr);

  // Arms the watch afresh and reports a change: the process has gone back into its working
  // folder, whose watches went with the folder it stood in.
  void watch_again();

 signals:
  void changed();
  // The working folder may have been renamed, moved or removed, and nothing else changed.
  void folder_changed();

 private:
  void watch_paths();
  void note_change(bool file_may_have_changed);

  QFileSystemWatcher watcher_;
  QTimer delay_;
  bool file_may_have_changed_ = false;  // in the burst the delay gathers
  QStringList link_folders_;            // the folders the file's links lead through, past the first
  QString parent_;                      // the working folder's parent, watched for its moves
};

}  // namespace quarnel
