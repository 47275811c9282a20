#pragma once

#include <QString>
#include <optional>

namespace quarnel {

// What tells whether two starts serve the same settings file, however its path is spelled (a
// linked folder, a second mount of it; on Windows subst, a mapped drive and its \\server path, a
// junction, two drive letters of wine): the identity of the folder that holds the file's name,
// as the file system gives it (device and inode; volume serial number and file index), and that
// name. Symbolic links to the file are followed to the name they end on. None when the folder
// cannot be asked (gone, or no permission to look at it).
std::optional<QString> settings_file_identity(const QString& settings_file);

}  // namespace quarnel
