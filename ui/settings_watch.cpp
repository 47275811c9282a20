#include "ui/settings_watch.h"

#include <QDir>
#include <QFileInfo>
#include <filesystem>
#include <system_error>
#include <utility>

#include "core/settings/config.h"
#include "core/settings/link_chain.h"

namespace quarnel {

namespace {

QString qt_path(const std::filesystem::path& path) {
  return QDir::cleanPath(QString::fromStdU16String(path.u16string()));
}

}  // namespace

QStringList settings_paths_to_watch() {
  // The folder may go at any moment, also between two looks at it: it is asked for once.
  std::error_code lost;
  std::vector<std::filesystem::path> chain{std::filesystem::absolute(CONFIG_FILE, lost)};
  if (lost) return {};
  try {
    chain = link_chain(chain.front());
  } catch (const std::filesystem::filesystem_error&) {
    // A loop, or a link that cannot be read: the reads say why; the first folder stays watched.
  }
  QStringList paths;
  for (const std::filesystem::path& hop : chain)
    if (const QString folder = qt_path(hop.parent_path()); !paths.contains(folder))
      paths.append(folder);
  if (QFileInfo::exists(qt_path(chain.back()))) paths.append(qt_path(chain.back()));
  return paths;
}

SettingsWatch::SettingsWatch(QObject* parent) : QObject(parent) {
  watch_paths();
  // Not restarted by later changes: a folder where other files change all the time must not
  // put the reload off for ever.
  delay_.setSingleShot(true);
  delay_.setInterval(DELAY_MS);
  connect(&delay_, &QTimer::timeout, this, [this] {
    watch_paths();
    if (std::exchange(file_may_have_changed_, false))
      emit changed();
    else
      emit folder_changed();
  });
  connect(&watcher_, &QFileSystemWatcher::directoryChanged, this, [this](const QString& path) {
    // The working folder's parent tells of the folder's own rename or removal, and of no change
    // of the file, unless a link leads there.
    note_change(path != parent_ || link_folders_.contains(path));
  });
  connect(&watcher_, &QFileSystemWatcher::fileChanged, this, [this] { note_change(true); });
}

void SettingsWatch::watch_again() {
  watch_paths();
  emit changed();
}

void SettingsWatch::watch_paths() {
  // A file replaced by a rename is another file, while a watch stays with the one it was set
  // on: the file's watch is set again on whatever stands there now. Folders stay watched, so
  // that no change falls between two watches.
  QStringList wanted = settings_paths_to_watch();
  // A working folder that is gone has no path to watch; WorkingFolder looks for its return.
  if (wanted.isEmpty()) return;
  link_folders_ = wanted.mid(1);
  // A folder renamed or moved away keeps its own watch, which says nothing of that: its parent
  // does. The root has none.
  parent_ = QFileInfo(QDir::currentPath()).absolutePath();
  if (parent_ == QDir::currentPath()) parent_.clear();
  if (!parent_.isEmpty() && !wanted.contains(parent_)) wanted.append(parent_);
  QStringList gone = watcher_.files();
  for (const QString& folder : watcher_.directories())
    if (!wanted.contains(folder)) gone.append(folder);
  if (!gone.isEmpty()) watcher_.removePaths(gone);
  QStringList added;
  for (const QString& path : wanted)
    if (!watcher_.directories().contains(path)) added.append(path);
  if (!added.isEmpty()) watcher_.addPaths(added);
}

void SettingsWatch::note_change(bool file_may_have_changed) {
  file_may_have_changed_ |= file_may_have_changed;
  if (!delay_.isActive()) delay_.start();
}

}  // namespace quarnel
