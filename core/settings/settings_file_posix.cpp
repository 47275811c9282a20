#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "core/error_text.h"
#include "core/keys/posix/unique_fd.h"
#include "core/settings/config.h"
#include "core/settings/saves_under_way.h"
#include "core/settings/settings_file.h"

namespace quarnel {

namespace {

// A chain of symbolic links longer than this is a loop (the kernel's own limit is 40).
constexpr int MAX_LINK_HOPS = 40;

ConfigError read_error(const std::string& path, const std::string& reason) {
  return ConfigError("impossibile leggere " + path + ": " + reason);
}

ConfigError write_error(const std::string& path, const std::string& reason) {
  return ConfigError("impossibile scrivere " + path + ": " + reason);
}

// Why something other than a regular file cannot be the settings file, or "" when it is one.
std::string not_a_file_reason(const struct stat& st) {
  if (S_ISREG(st.st_mode)) return "";
  if (S_ISDIR(st.st_mode)) return "è una cartella, non un file";
  if (S_ISFIFO(st.st_mode)) return "è una FIFO, non un file";
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "è un dispositivo, non un file";
  if (S_ISSOCK(st.st_mode)) return "è un socket, non un file";
  return "non è un file";
}

// A settings file is a small regular file: anything else is refused before a byte is read.
void check_readable_kind(const std::string& path, const struct stat& st) {
  if (std::string reason = not_a_file_reason(st); !reason.empty()) throw read_error(path, reason);
  if (static_cast<std::uintmax_t>(st.st_size) > MAX_SETTINGS_FILE_SIZE)
    throw read_error(path, "il file è troppo grande (" + std::to_string(st.st_size) +
                               " byte, al massimo " + std::to_string(MAX_SETTINGS_FILE_SIZE) + ")");
}

void write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category());
    }
    done += static_cast<std::size_t>(wrote);
  }
}

// The file a chain of symbolic links at `path` ends on (which need not exist yet), so that a
// save replaces the link's target and the link stays a link.
std::filesystem::path final_target(const std::string& path) {
  std::filesystem::path current = path;
  for (int hop = 0; hop < MAX_LINK_HOPS; ++hop) {
    struct stat st {};
    if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
    std::error_code error;
    const std::filesystem::path next = std::filesystem::read_symlink(current, error);
    if (error) throw write_error(path, error.message());
    current = next.is_absolute() ? next : current.parent_path() / next;
  }
  throw write_error(path, std::generic_category().message(ELOOP));
}

// A new file beside `target` under a name no other save (of this process or another) uses at
// the same time; removed again unless it was renamed into place.
class TemporaryFile {
 public:
  // Throws std::system_error with the reason when no file can be made in that folder.
  explicit TemporaryFile(const std::filesystem::path& target) {
    static std::atomic<unsigned> counter = 0;
    for (;;) {
      path_ =
          target.string() + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(counter++);
      // 0666 leaves the creation mode to the umask, as for any new file the user makes.
      fd_ =
          UniqueFd(::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666));
      if (fd_) return;
      if (errno != EEXIST) throw std::system_error(errno, std::generic_category());
    }
  }
  ~TemporaryFile() {
    if (!renamed_) ::unlink(path_.c_str());
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  int fd() const { return fd_.get(); }

  // Flushes the content to disk and puts the file in place of `target` in one step.
  void replace(const std::filesystem::path& target) {
    if (::fsync(fd_.get()) != 0 || ::close(fd_.release()) != 0)
      throw std::system_error(errno, std::generic_category());
    if (::rename(path_.c_str(), target.c_str()) != 0)
      throw std::system_error(errno, std::generic_category());
    renamed_ = true;
  }

  // Flushes the content to disk and gives it the name `target` only when no file has that name:
  // false, leaving what stands there alone, when one has. Either way the temporary name goes.
  // Throws std::system_error with ENOTSUP and the like where the file system has no links.
  bool link_as(const std::filesystem::path& target) {
    if (::fsync(fd_.get()) != 0 || ::close(fd_.release()) != 0)
      throw std::system_error(errno, std::generic_category());
    if (::link(path_.c_str(), target.c_str()) == 0) return true;
    if (errno == EEXIST) return false;
    throw std::system_error(errno, std::generic_category());
  }

 private:
  std::string path_;
  UniqueFd fd_;
  bool renamed_ = false;
};

// The rename is durable only once the folder's entry is on disk too. A failure here changes
// nothing the user can act on: the file already holds the new content.
void sync_folder(const std::filesystem::path& target) {
  const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd) ::fsync(fd.get());
}

// A rewrite in place is the one save that a reader could see half of, and a reader in this
// process (a key press) must not wait for it either.
SavesUnderWay in_place_rewrites;

// For a folder the user may not add files to: the file is rewritten where it is. A reader in
// another process may then see part of it; this process's readers take the new text whole.
void rewrite_in_place(const std::string& path, const std::filesystem::path& target,
                      const std::string& text) {
  UniqueFd fd(::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd) throw std::system_error(errno, std::generic_category());
  in_place_rewrites.save(path, text, [&] {
    // Written before it is cut to length, so the file is never empty on the way.
    if (::lseek(fd.get(), 0, SEEK_SET) != 0)
      throw std::system_error(errno, std::generic_category());
    write_all(fd.get(), text);
    if (::ftruncate(fd.get(), static_cast<off_t>(text.size())) != 0 || ::fsync(fd.get()) != 0 ||
        ::close(fd.release()) != 0)
      throw std::system_error(errno, std::generic_category());
  });
}

// The whole file, or nothing when no file stands at `path`; the checks of read_settings_file.
std::optional<std::string> read_whole_file(const std::string& path) {
  // The kind is checked before opening: opening a device can have effects of its own.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::nullopt;
    throw read_error(path, errno_text());
  }
  check_readable_kind(path, st);

  // Non-blocking, so that a FIFO put in the file's place since the check cannot hold the press.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd) {
    if (errno == ENOENT) return std::nullopt;
    throw read_error(path, errno_text());
  }
  if (::fstat(fd.get(), &st) != 0) throw read_error(path, errno_text());
  check_readable_kind(path, st);

  // One byte past the cap tells a file that grew after the check.
  std::string content(static_cast<std::size_t>(st.st_size) + 1, '\0');
  std::size_t got = 0;
  for (;;) {
    if (got == content.size()) {
      if (content.size() > MAX_SETTINGS_FILE_SIZE)
        throw read_error(path, "il file è troppo grande (oltre " +
                                   std::to_string(MAX_SETTINGS_FILE_SIZE) + " byte)");
      content.resize(std::min(content.size() * 2, MAX_SETTINGS_FILE_SIZE + 1));
    }
    const ssize_t read = ::read(fd.get(), content.data() + got, content.size() - got);
    if (read < 0) {
      if (errno == EINTR) continue;
      throw read_error(path, errno_text());
    }
    if (read == 0) break;
    got += static_cast<std::size_t>(read);
  }
  content.resize(got);
  return content;
}

}  // namespace

std::optional<std::string> read_settings_file(const std::string& path) {
  return in_place_rewrites.read(path, [&] { return read_whole_file(path); });
}

void replace_settings_file(const std::string& path, const std::string& text) {
  const std::filesystem::path target = final_target(path);
  struct stat st {};
  const bool exists = ::lstat(target.c_str(), &st) == 0;
  if (!exists && errno != ENOENT) throw write_error(path, errno_text());
  if (exists) {
    if (std::string reason = not_a_file_reason(st); !reason.empty())
      throw write_error(path, reason);
    // No write bit at all is the user's own choice, whatever the process may do.
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
      throw write_error(path, "il file è in sola lettura");
    if (::access(target.c_str(), W_OK) != 0) throw write_error(path, errno_text());
  }

  try {
    std::optional<TemporaryFile> temporary;
    try {
      temporary.emplace(target);
    } catch (const std::system_error& e) {
      // A folder the user may not add files to, holding a file they may write.
      const int code = e.code().value();
      if (!exists || (code != EACCES && code != EPERM)) throw;
      rewrite_in_place(path, target, text);
      return;
    }
    if (exists) {
      // Owner first: changing it clears the set-id bits that the mode then restores. Only root
      // may give a file away, so a refused owner is no error.
      [[maybe_unused]] const int ignored = ::fchown(temporary->fd(), st.st_uid, st.st_gid);
      if (::fchmod(temporary->fd(), st.st_mode & 07777) != 0)
        throw std::system_error(errno, std::generic_category());
    }
    write_all(temporary->fd(), text);
    temporary->replace(target);
  } catch (const std::system_error& e) {
    throw write_error(path, e.code().message());
  }
  sync_folder(target);
}

bool create_settings_file(const std::string& path, const std::string& text) {
  // A dangling link gets its target, as a save would give it.
  const std::filesystem::path target = final_target(path);
  // Written whole under another name, then linked to the file's name, which fails when a file
  // is there: no reader sees it half written, and a file that appeared meanwhile stays as it is.
  try {
    TemporaryFile temporary(target);
    write_all(temporary.fd(), text);
    return temporary.link_as(target);
  } catch (const std::system_error& e) {
    const int code = e.code().value();
    if (code != EPERM && code != EOPNOTSUPP && code != ENOSYS)
      throw write_error(path, e.code().message());
  }
  // A file system without links (FAT, some network shares): created and written in one go.
  UniqueFd fd(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666));
  if (!fd) {
    if (errno == EEXIST) return false;
    throw write_error(path, errno_text());
  }
  try {
    write_all(fd.get(), text);
    if (::fsync(fd.get()) != 0 || ::close(fd.release()) != 0)
      throw std::system_error(errno, std::generic_category());
  } catch (const std::system_error& e) {
    ::unlink(target.c_str());
    throw write_error(path, e.code().message());
  }
  return true;
}

}  // namespace quarnel
