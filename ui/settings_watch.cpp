#include "ui/settings_watch.h"

#include <QDir>
#include <QFileInfo>

#include "core/config.h"

namespace quarnel {

SettingsWatch::SettingsWatch(QObject* parent) : QObject(parent) {
  watcher_.addPath(QDir::currentPath());
  watch_file();
  // Not restarted by later changes: a folder where other files change all the time must not
  // put the reload off for ever.
  delay_.setSingleShot(true);
  delay_.setInterval(DELAY_MS);
  connect(&delay_, &QTimer::timeout, this, [this] {
    watch_file();
    emit changed();
  });
  connect(&watcher_, &QFileSystemWatcher::directoryChanged, this, &SettingsWatch::note_change);
  connect(&watcher_, &QFileSystemWatcher::fileChanged, this, &SettingsWatch::note_change);
}

void SettingsWatch::watch_file() {
  // A file replaced by a rename is another file, while a watch stays with the one it was set
  // on: it is set again on whatever stands there now.
  const QString file = QDir::current().absoluteFilePath(CONFIG_FILE);
  if (watcher_.files().contains(file)) watcher_.removePath(file);
  if (QFileInfo::exists(file)) watcher_.addPath(file);
}

void SettingsWatch::note_change() {
  if (!delay_.isActive()) delay_.start();
}

}  // namespace quarnel
