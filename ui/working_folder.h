#pragma once

#include <QObject>
#include <QTimer>
#include <filesystem>

#include "core/log_fn.h"

namespace quarnel {

// The process's working folder, where config.json lives. A folder removed, or a share that went
// away, takes the file with it while the process still stands in the folder it entered, where no
// file can come back: the presses keep the last good settings, and each second the folder's path
// is looked at until the file stands there again (the folder made again, the share mounted
// again), when the process goes back into the folder there. A folder renamed or moved away takes
// the process with it: the file is then where the folder went.
class WorkingFolder : public QObject {
  Q_OBJECT

 public:
  static constexpr int LOOK_AGAIN_MS = 1000;

  // The folder the process is in now, by its path.
  explicit WorkingFolder(LogFn log, QObject* parent = nullptr);

  // Whether the process is in its folder: true after a move, which is said once; false while the
  // folder is gone, which is said once in red, and its return is looked for.
  bool in_place();

  bool gone() const { return gone_; }

  // Where the folder is, as the system spells it.
  const std::filesystem::path& path() const { return path_; }

 signals:
  // The file stands at the folder's path again, and the process is back in the folder there.
  void returned();
  // The folder went (true) or came back (false).
  void gone_changed(bool gone);

 private:
  void look_for_return();

  LogFn log_;
  std::filesystem::path path_;
  bool gone_ = false;
  QTimer look_again_;
};

}  // namespace quarnel
