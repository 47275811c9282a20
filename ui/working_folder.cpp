#include "ui/working_folder.h"

#include <QDir>
#include <QString>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "core/settings/config.h"

namespace quarnel {

namespace fs = std::filesystem;

namespace {

// A path as the log shows it: UTF-8, with the platform's separators.
std::string shown_path(const fs::path& path) {
  return QDir::toNativeSeparators(QString::fromStdU16String(path.u16string())).toStdString();
}

// The folder the process stands in, when the system can name it: not once it was removed, nor
// once the share it is on went away.
std::optional<fs::path> current_folder() {
  std::error_code error;
  fs::path folder = fs::current_path(error);
  if (error) return std::nullopt;
  return folder;
}

}  // namespace

WorkingFolder::WorkingFolder(LogFn log, QObject* parent)
    : QObject(parent), log_(std::move(log)), path_(current_folder().value_or(fs::path())) {
  look_again_.setInterval(LOOK_AGAIN_MS);
  connect(&look_again_, &QTimer::timeout, this, &WorkingFolder::look_for_return);
}

bool WorkingFolder::in_place() {
  if (gone_) return false;
  const std::optional<fs::path> now = current_folder();
  if (now && *now != path_) {
    log_("La cartella di lavoro " + shown_path(path_) + " è stata spostata in " + shown_path(*now) +
             ": config.json ora è " + shown_path(*now / CONFIG_FILE) + ".",
         false);
    path_ = *now;
  }
  // The folder at that path is the one the process stands in, unless the share under it went
  // away or another was mounted over it.
  std::error_code error;
  if (now && fs::equivalent(".", path_, error)) return true;
  gone_ = true;
  log_("La cartella di lavoro " + shown_path(path_) +
           " non c'è più (rimossa, o una condivisione scollegata): i tasti continuano con le "
           "ultime impostazioni valide finché " +
           shown_path(path_ / CONFIG_FILE) + " non torna.",
       true);
  look_again_.start();
  emit gone_changed(true);
  return false;
}

void WorkingFolder::look_for_return() {
  // The file, not the folder alone: an empty mount point stands at a share's path while the
  // share is away, and the defaults must not be made there.
  std::error_code error;
  if (!fs::exists(path_ / CONFIG_FILE, error)) return;
  fs::current_path(path_, error);
  if (error) return;
  look_again_.stop();
  gone_ = false;
  log_("La cartella di lavoro " + shown_path(path_) + " è tornata: le impostazioni vengono di " +
           "nuovo da " + shown_path(path_ / CONFIG_FILE) + ".",
       false);
  emit gone_changed(false);
  emit returned();
}

}  // namespace quarnel
