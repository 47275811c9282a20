#include "ui/settings_watch.h"

#include <QDir>
#include <QFileInfo>

#include "core/settings/config.h"

namespace quarnel {

namespace {

// A chain of symbolic links longer than this is a loop, as for the file's own reads.
constexpr int MAX_LINK_HOPS = 40;

// The settings file's folder, and for a link the folder of each link it leads through and of
// the file it ends on; last, that file itself, when it exists.
QStringList paths_to_watch() {
  QStringList paths;
  QFileInfo hop(QDir::current().absoluteFilePath(CONFIG_FILE));
  for (int hops = 0; hops < MAX_LINK_HOPS; ++hops) {
    if (!paths.contains(hop.absolutePath())) paths.append(hop.absolutePath());
    if (!hop.isSymLink()) break;
    hop = QFileInfo(QDir(hop.absolutePath()).absoluteFilePath(hop.symLinkTarget()));
  }
  if (hop.exists()) paths.append(hop.absoluteFilePath());
  return paths;
}

}  // namespace

SettingsWatch::SettingsWatch(QObject* parent) : QObject(parent) {
  watch_paths();
  // Not restarted by later changes: a folder where other files change all the time must not
  // put the reload off for ever.
  delay_.setSingleShot(true);
  delay_.setInterval(DELAY_MS);
  connect(&delay_, &QTimer::timeout, this, [this] {
    watch_paths();
    emit changed();
  });
  connect(&watcher_, &QFileSystemWatcher::directoryChanged, this, &SettingsWatch::note_change);
  connect(&watcher_, &QFileSystemWatcher::fileChanged, this, &SettingsWatch::note_change);
}

void SettingsWatch::watch_paths() {
  // A file replaced by a rename is another file, while a watch stays with the one it was set
  // on: the file's watch is set again on whatever stands there now. Folders stay watched, so
  // that no change falls between two watches.
  const QStringList wanted = paths_to_watch();
  QStringList gone = watcher_.files();
  for (const QString& folder : watcher_.directories())
    if (!wanted.contains(folder)) gone.append(folder);
  if (!gone.isEmpty()) watcher_.removePaths(gone);
  QStringList added;
  for (const QString& path : wanted)
    if (!watcher_.directories().contains(path)) added.append(path);
  if (!added.isEmpty()) watcher_.addPaths(added);
}

void SettingsWatch::note_change() {
  if (!delay_.isActive()) delay_.start();
}

}  // namespace quarnel
