#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

#include "core/error_text.h"
#include "core/keys/posix/unique_fd.h"
#include "core/settings/config.h"
#include "core/settings/link_chain.h"
#include "core/settings/saves_under_way.h"
#include "core/settings/settings_file.h"

namespace quarnel {

namespace {

ConfigError read_error(const std::string& path, const std::string& reason) {
  return ConfigError("impossibile leggere " + path + ": " + reason);
}

ConfigError write_error(const std::string& path, const std::string& reason) {
  return ConfigError("impossibile scrivere " + path + ": " + reason);
}

using ErrorFor = ConfigError (*)(const std::string& path, const std::string& reason);

// Why a save failed, in the words a user acts on: a full disk says that the file stayed as it was.
std::string save_failure(const std::string& path, int code, const char* outcome) {
  if (code == ENOSPC) return "disco pieno: " + path + " " + outcome;
  if (code == EDQUOT) return "quota del disco esaurita: " + path + " " + outcome;
  return std::generic_category().message(code);
}

constexpr const char* UNCHANGED = "non è stato modificato";

// How a log line names a user: by name where the system knows one, always by number.
std::string user_name(uid_t uid) {
  std::vector<char> buffer(4096);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
    return std::string(found->pw_name) + ", uid " + std::to_string(uid);
  return "uid " + std::to_string(uid);
}

std::string mode_text(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// A symbolic link that another user put in a folder others may write is not followed: whoever
// planted it could make this process read, or overwrite with JSON, a file of their choosing
// (root's notes, say). Linux's fs.protected_symlinks applies that rule in sticky folders only,
// and to links whose owner is not the folder's; here it holds in every folder that others may
// write, and only the process's user and root are trusted owners.
void refuse_planted_link(const std::string& path, const std::filesystem::path& link,
                         const struct stat& link_stat, ErrorFor error) {
  if (link_stat.st_uid == ::geteuid() || link_stat.st_uid == 0) return;
  const std::filesystem::path folder = link.has_parent_path() ? link.parent_path() : ".";
  struct stat folder_stat {};
  if (::stat(folder.c_str(), &folder_stat) != 0) throw error(path, errno_text());
  if ((folder_stat.st_mode & (S_IWGRP | S_IWOTH)) == 0) return;
  std::error_code unknown;
  const std::filesystem::path shown_folder =
      link.has_parent_path() ? std::filesystem::absolute(folder, unknown).lexically_normal()
                             : std::filesystem::current_path(unknown);
  throw error(path, "è un collegamento simbolico di un altro utente (" +
                        user_name(link_stat.st_uid) +
                        ") in una cartella in cui anche altri possono scrivere (" +
                        shown_folder.string() + ", permessi " + mode_text(folder_stat.st_mode) +
                        "): non viene seguito, perché chi lo ha messo lì potrebbe far leggere o "
                        "sovrascrivere un file a sua scelta (la regola fs.protected_symlinks di "
                        "Linux, applicata qui a ogni cartella scrivibile da altri)");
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
// save replaces the link's target and the link stays a link; a link planted by another user is
// refused on the way (see refuse_planted_link) with `error`'s wording.
std::filesystem::path final_target(const std::string& path, ErrorFor error) {
  std::vector<std::filesystem::path> chain;
  try {
    chain = link_chain(path);
  } catch (const std::filesystem::filesystem_error& e) {
    throw error(path, e.code().message());
  }
  for (auto link = chain.begin(); link + 1 != chain.end(); ++link) {
    struct stat st {};
    if (::lstat(link->c_str(), &st) == 0 && S_ISLNK(st.st_mode))
      refuse_planted_link(path, *link, st, error);
  }
  return chain.back();
}

// A new file beside `target` under a name no other save (of this process or another) uses at
// the same time; removed again unless it was renamed into place.
class TemporaryFile {
 public:
  // Throws std::system_error with the reason when no file can be made in that folder. With a
  // `mode`, the file has exactly those permissions before a byte is in it; without, the umask's.
  explicit TemporaryFile(const std::filesystem::path& target,
                         std::optional<mode_t> mode = std::nullopt) {
    static std::atomic<unsigned> counter = 0;
    for (;;) {
      path_ =
          target.string() + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(counter++);
      // 0666 leaves the creation mode to the umask, as for any new file the user makes.
      fd_ = UniqueFd(::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY,
                            mode ? 0600 : 0666));
      if (fd_) break;
      if (errno != EEXIST) throw std::system_error(errno, std::generic_category());
    }
    if (mode && ::fchmod(fd_.get(), *mode) != 0) {
      const int code = errno;
      ::unlink(path_.c_str());
      throw std::system_error(code, std::generic_category());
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

void write_all_at(int fd, const char* data, std::size_t size, off_t offset) {
  for (std::size_t done = 0; done < size;) {
    const ssize_t wrote = ::pwrite(fd, data + done, size - done, offset + static_cast<off_t>(done));
    if (wrote < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category());
    }
    done += static_cast<std::size_t>(wrote);
  }
}

// The file's whole content, read through `fd` without moving its offset; none when it cannot
// be read (a file the user may write but not read).
std::optional<std::string> content_at(int fd, off_t size) {
  std::string content(static_cast<std::size_t>(size), '\0');
  for (std::size_t got = 0; got < content.size();) {
    const ssize_t read =
        ::pread(fd, content.data() + got, content.size() - got, static_cast<off_t>(got));
    if (read < 0 && errno == EINTR) continue;
    if (read <= 0) return std::nullopt;
    got += static_cast<std::size_t>(read);
  }
  return content;
}

// Makes sure the file can grow from `old_size` to `new_size` bytes before a byte of it is
// overwritten: the blocks are reserved past its end, its length unchanged (so no reader sees
// them); where the file system cannot reserve, the new text's tail is written past the old
// end first, and cut away again if it does not fit. Throws std::system_error, the file as it was.
void make_room(int fd, off_t old_size, const std::string& text) {
  const auto new_size = static_cast<off_t>(text.size());
  if (new_size <= old_size) return;
#ifdef __linux__
  if (::fallocate(fd, FALLOC_FL_KEEP_SIZE, old_size, new_size - old_size) == 0) return;
  if (errno != EOPNOTSUPP && errno != ENOSYS)
    throw std::system_error(errno, std::generic_category());
#endif
  try {
    write_all_at(fd, text.data() + old_size, text.size() - static_cast<std::size_t>(old_size),
                 old_size);
  } catch (const std::system_error&) {
    [[maybe_unused]] const int ignored = ::ftruncate(fd, old_size);
    throw;
  }
}

// For a folder the user may not add files to: the file is rewritten where it is. A reader in
// another process may then see part of it; this process's readers take the new text whole. The
// room for the new text is made first, and a write that fails all the same puts the old text
// back, so that a full disk never leaves the file cut short.
void rewrite_in_place(const std::string& path, const std::filesystem::path& target,
                      const std::string& text) {
  // Read and write, to put the old text back; write alone where the user may not read it.
  UniqueFd fd(::open(target.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW));
  if (!fd && errno == EACCES)
    fd =
        UniqueFd(::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW));
  if (!fd) throw write_error(path, errno_text());
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) throw write_error(path, errno_text());
  in_place_rewrites.save(path, text, [&] {
    try {
      make_room(fd.get(), st.st_size, text);
    } catch (const std::system_error& e) {
      throw write_error(path, save_failure(path, e.code().value(), UNCHANGED));
    }
    const std::optional<std::string> old = content_at(fd.get(), st.st_size);
    try {
      // Written before it is cut to length, so the file is never empty on the way.
      write_all_at(fd.get(), text.data(), text.size(), 0);
      if (::ftruncate(fd.get(), static_cast<off_t>(text.size())) != 0 || ::fsync(fd.get()) != 0)
        throw std::system_error(errno, std::generic_category());
    } catch (const std::system_error& e) {
      const int code = e.code().value();
      bool restored = false;
      if (old) {
        try {
          write_all_at(fd.get(), old->data(), old->size(), 0);
          restored = ::ftruncate(fd.get(), st.st_size) == 0 && ::fsync(fd.get()) == 0;
        } catch (const std::system_error&) {
        }
      }
      if (restored) throw write_error(path, save_failure(path, code, UNCHANGED));
      throw write_error(path,
                        e.code().message() + "; il testo precedente non è stato ripristinato");
    }
    if (::close(fd.release()) != 0) throw write_error(path, errno_text());
  });
}

// The whole file, or nothing when no file stands at `path`; the checks of read_settings_file.
std::optional<std::string> read_whole_file(const std::string& path) {
  // A link checked once and then replaced by another would be followed unchecked: the file is
  // opened without following links, and a link found there is checked afresh.
  for (int attempt = 0;; ++attempt) {
    const std::filesystem::path target = final_target(path, read_error);
    // The kind is checked before opening: opening a device can have effects of its own.
    struct stat st {};
    if (::stat(target.c_str(), &st) != 0) {
      if (errno == ENOENT) return std::nullopt;
      throw read_error(path, errno_text());
    }
    check_readable_kind(path, st);

    // Non-blocking, so that a FIFO put in the file's place since the check cannot hold the press.
    UniqueFd fd(::open(target.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW));
    if (!fd) {
      if (errno == ENOENT) return std::nullopt;
      if (errno == ELOOP && attempt < MAX_LINK_HOPS) continue;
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
}

// create_settings_file, and create_backup_file with the backup's `mode`.
bool create_file(const std::string& path, const std::string& text, std::optional<mode_t> mode) {
  // A dangling link gets its target, as a save would give it.
  const std::filesystem::path target = final_target(path, write_error);
  // Written whole under another name, then linked to the file's name, which fails when a file
  // is there: no reader sees it half written, and a file that appeared meanwhile stays as it is.
  try {
    TemporaryFile temporary(target, mode);
    write_all(temporary.fd(), text);
    return temporary.link_as(target);
  } catch (const std::system_error& e) {
    const int code = e.code().value();
    if (code != EPERM && code != EOPNOTSUPP && code != ENOSYS)
      throw write_error(path, save_failure(path, code, "non è stato creato"));
  }
  // A file system without links (FAT, some network shares): created and written in one go.
  UniqueFd fd(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY,
                     mode ? 0600 : 0666));
  if (!fd) {
    if (errno == EEXIST) return false;
    throw write_error(path, errno_text());
  }
  try {
    if (mode && ::fchmod(fd.get(), *mode) != 0)
      throw std::system_error(errno, std::generic_category());
    write_all(fd.get(), text);
    if (::fsync(fd.get()) != 0 || ::close(fd.release()) != 0)
      throw std::system_error(errno, std::generic_category());
  } catch (const std::system_error& e) {
    ::unlink(target.c_str());
    throw write_error(path, save_failure(path, e.code().value(), "non è stato creato"));
  }
  return true;
}

}  // namespace

std::optional<std::string> read_settings_file(const std::string& path) {
  return in_place_rewrites.read(path, [&] { return read_whole_file(path); });
}

void replace_settings_file(const std::string& path, const std::string& text) {
  const std::filesystem::path target = final_target(path, write_error);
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
    throw write_error(path, save_failure(path, e.code().value(), UNCHANGED));
  }
  sync_folder(target);
}

bool create_settings_file(const std::string& path, const std::string& text) {
  return create_file(path, text, std::nullopt);
}

bool create_backup_file(const std::string& path, const std::string& text,
                        const std::string& original) {
  // The original's permission bits, never its set-id ones; owner-only where they are unknown.
  struct stat st {};
  const mode_t mode = ::stat(original.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0600;
  return create_file(path, text, mode);
}

}  // namespace quarnel
