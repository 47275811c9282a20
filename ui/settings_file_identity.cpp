#include "ui/settings_file_identity.h"

#include <QDir>
#include <QFileInfo>
#include <filesystem>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <sys/stat.h>
#endif

#include "core/settings/link_chain.h"

namespace quarnel {

namespace {

// The file system's own name for a folder, the same through every path that reaches it.
std::optional<QString> folder_identity(const QString& folder) {
#ifdef Q_OS_WIN
  // Backup semantics open a folder as a handle; no access right is asked, only attributes read.
  const HANDLE handle =
      CreateFileW(reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(folder).utf16()), 0,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                  FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION information{};
  const bool known = GetFileInformationByHandle(handle, &information);
  CloseHandle(handle);
  if (!known) return std::nullopt;
  return QString("%1:%2:%3")
      .arg(information.dwVolumeSerialNumber, 8, 16, QChar('0'))
      .arg(information.nFileIndexHigh, 8, 16, QChar('0'))
      .arg(information.nFileIndexLow, 8, 16, QChar('0'));
#else
  struct stat st {};
  if (::stat(QFile::encodeName(folder).constData(), &st) != 0) return std::nullopt;
  return QString("%1:%2").arg(st.st_dev).arg(st.st_ino);
#endif
}

}  // namespace

std::optional<QString> settings_file_identity(const QString& settings_file) {
  // The file's own inode would not do: every save puts a new file in its place, and the first
  // copy may have made the file only after its claim.
  QFileInfo file(settings_file);
  try {
    const std::filesystem::path target = link_chain(settings_file.toStdU16String()).back();
    file = QFileInfo(QString::fromStdU16String(target.u16string()));
  } catch (const std::filesystem::filesystem_error&) {
    // A loop or an unreadable link: the claim is the link's own place, as the reads will say.
  }
  const std::optional<QString> folder = folder_identity(file.absolutePath());
  if (!folder) return std::nullopt;
#ifdef Q_OS_WIN
  return *folder + '/' + file.fileName().toLower();  // NTFS names ignore case
#else
  return *folder + '/' + file.fileName();
#endif
}

}  // namespace quarnel
