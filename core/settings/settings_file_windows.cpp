#include <windows.h>

#include <sddl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <type_traits>
#include <vector>

#include "core/error_text.h"
#include "core/settings/config.h"
#include "core/settings/saves_under_way.h"
#include "core/settings/settings_file.h"

namespace quarnel {

namespace {

using namespace std::chrono_literals;

// Sync clients, editors and virus scanners open the file for moments at a time, and most
// without letting it be replaced meanwhile: a save tries again for this long, then gives up.
constexpr std::chrono::milliseconds REPLACE_PATIENCE = 1s;
constexpr auto REPLACE_RETRY_PAUSE = 20ms;

struct HandleCloser {
  void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using Handle = std::unique_ptr<std::remove_pointer_t<HANDLE>, HandleCloser>;

Handle own(HANDLE handle) { return Handle(handle == INVALID_HANDLE_VALUE ? nullptr : handle); }

ConfigError read_error(const std::string& path, const std::string& reason) {
  return ConfigError("impossibile leggere " + path + ": " + reason);
}

ConfigError write_error(const std::string& path, const std::string& reason) {
  return ConfigError("impossibile scrivere " + path + ": " + reason);
}

// Paths are UTF-8 in the program. Windows takes them as UTF-16: through the ANSI calls, a
// folder such as C:\Users\Niccolò would depend on the code page, and most letters would be lost.
std::wstring wide(const std::string& path) {
  if (path.empty()) return {};
  const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(),
                                         static_cast<int>(path.size()), nullptr, 0);
  if (length == 0) throw ConfigError("percorso non valido: " + path);
  std::wstring result(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(), static_cast<int>(path.size()),
                      result.data(), length);
  return result;
}

std::string too_large(std::uint64_t size) {
  return "il file è troppo grande (" + std::to_string(size) + " byte, al massimo " +
         std::to_string(MAX_SETTINGS_FILE_SIZE) + ")";
}

// Worth another try: the file held open by another program, or its removal by one pending.
bool passing(DWORD error) {
  return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ||
         error == ERROR_ACCESS_DENIED;
}

// Whether another program holds the file open without letting it be deleted, which a replace
// needs; the move itself says only "access denied".
bool held_open_by_another(const std::wstring& file) {
  Handle probe =
      own(CreateFileW(file.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  return !probe && GetLastError() == ERROR_SHARING_VIOLATION;
}

void write_all(HANDLE file, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size() - done, 1 << 20));
    DWORD wrote = 0;
    if (!WriteFile(file, text.data() + done, chunk, &wrote, nullptr))
      throw ConfigError(windows_error_text(GetLastError()));
    done += wrote;
  }
}

// A new file beside the settings file under a name no other save (of this process or another)
// uses at the same time; removed again unless it was moved into place.
class TemporaryFile {
 public:
  // Throws ConfigError with the system's reason when no file can be made in that folder. With
  // `security`, the file has that security descriptor from its creation on; without, the
  // folder's inherited one.
  explicit TemporaryFile(const std::wstring& target, SECURITY_ATTRIBUTES* security = nullptr) {
    static std::atomic<unsigned> counter = 0;
    for (;;) {
      path_ = target + L".tmp." + std::to_wstring(GetCurrentProcessId()) + L"." +
              std::to_wstring(counter++);
      handle_ = own(CreateFileW(path_.c_str(), GENERIC_WRITE, 0, security, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
      if (handle_) return;
      if (const DWORD error = GetLastError(); error != ERROR_FILE_EXISTS)
        throw ConfigError(windows_error_text(error));
    }
  }
  ~TemporaryFile() {
    handle_.reset();
    if (!moved_) DeleteFileW(path_.c_str());
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  // Writes `text` and flushes it to disk, so that a crash after the move leaves the new content.
  void write(const std::string& text) {
    write_all(handle_.get(), text);
    if (!FlushFileBuffers(handle_.get())) throw ConfigError(windows_error_text(GetLastError()));
    handle_.reset();
  }

  // Puts the file in place of `target` in one step, waiting out a program that holds it open.
  void move_to(const std::wstring& target) {
    const auto give_up = std::chrono::steady_clock::now() + REPLACE_PATIENCE;
    for (;;) {
      if (MoveFileExW(path_.c_str(), target.c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        moved_ = true;
        return;
      }
      const DWORD error = GetLastError();
      if (!passing(error) || std::chrono::steady_clock::now() >= give_up) {
        if (error == ERROR_SHARING_VIOLATION || held_open_by_another(target))
          throw ConfigError(
              "il file è aperto in un altro programma, che non ne permette la "
              "sostituzione (" +
              windows_error_text(error) + ")");
        throw ConfigError(windows_error_text(error));
      }
      std::this_thread::sleep_for(REPLACE_RETRY_PAUSE);
    }
  }

  // Gives the file the name `target` only when no file has that name: false, leaving what
  // stands there alone, when one has.
  bool move_to_new(const std::wstring& target) {
    if (MoveFileExW(path_.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH)) {
      moved_ = true;
      return true;
    }
    const DWORD error = GetLastError();
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) return false;
    throw ConfigError(windows_error_text(error));
  }

 private:
  std::wstring path_;
  Handle handle_;
  bool moved_ = false;
};

// Why what stands at `path` cannot be the settings file, or "" when it can.
std::string not_a_file_reason(DWORD attributes) {
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return "è una cartella, non un file";
  if (attributes & FILE_ATTRIBUTE_DEVICE) return "è un dispositivo, non un file";
  return "";
}

// A file open here cannot be replaced: while this process saves, its reads take the text being
// saved and leave the file alone, so the save's retries are left to other programs' handles.
SavesUnderWay saves_under_way;

std::optional<std::string> read_whole_file(const std::string& path) {
  const std::wstring name = wide(path);
  // Shared for deleting too: a save, in this process or another, may replace the file while
  // it is read here.
  Handle file = own(CreateFileW(name.c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return std::nullopt;
    // A folder cannot be opened this way, and says only "access denied": name it.
    const DWORD attributes = GetFileAttributesW(name.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && !not_a_file_reason(attributes).empty())
      throw read_error(path, not_a_file_reason(attributes));
    throw read_error(path, windows_error_text(error));
  }
  // Names such as CON or COM1 open a device, which may never answer: refuse it unread.
  if (GetFileType(file.get()) != FILE_TYPE_DISK)
    throw read_error(path, "è un dispositivo, non un file");
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file.get(), &size)) throw read_error(path, windows_error_text(GetLastError()));
  if (static_cast<std::uint64_t>(size.QuadPart) > MAX_SETTINGS_FILE_SIZE)
    throw read_error(path, too_large(static_cast<std::uint64_t>(size.QuadPart)));

  // One byte past the size tells a file that grew after the check.
  std::string content(static_cast<std::size_t>(size.QuadPart) + 1, '\0');
  std::size_t got = 0;
  for (;;) {
    if (got == content.size()) {
      if (content.size() > MAX_SETTINGS_FILE_SIZE) throw read_error(path, too_large(got));
      content.resize(std::min(content.size() * 2, MAX_SETTINGS_FILE_SIZE + 1));
    }
    DWORD read = 0;
    if (!ReadFile(file.get(), content.data() + got, static_cast<DWORD>(content.size() - got), &read,
                  nullptr))
      throw read_error(path, windows_error_text(GetLastError()));
    if (read == 0) break;
    got += read;
  }
  content.resize(got);
  return content;
}

}  // namespace

std::optional<std::string> read_settings_file(const std::string& path) {
  return saves_under_way.read(path, [&] { return read_whole_file(path); });
}

void replace_settings_file(const std::string& path, const std::string& text) {
  const std::wstring target = wide(path);
  const DWORD attributes = GetFileAttributesW(target.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_NOT_FOUND) throw write_error(path, windows_error_text(error));
  } else {
    if (std::string reason = not_a_file_reason(attributes); !reason.empty())
      throw write_error(path, reason);
    // The user's own choice: the move would replace the file all the same.
    if (attributes & FILE_ATTRIBUTE_READONLY) throw write_error(path, "il file è in sola lettura");
  }
  try {
    TemporaryFile temporary(target);
    temporary.write(text);
    saves_under_way.save(path, text, [&] { temporary.move_to(target); });
  } catch (const ConfigError& e) {
    throw write_error(path, e.what());
  }
}

namespace {

// create_settings_file, and create_backup_file with the backup's security descriptor.
bool create_file(const std::string& path, const std::string& text, SECURITY_ATTRIBUTES* security) {
  const std::wstring target = wide(path);
  // Written whole under another name, then moved to the file's name without replacing: no
  // reader sees it half written, and a file that appeared meanwhile stays as it is.
  try {
    TemporaryFile temporary(target, security);
    temporary.write(text);
    return temporary.move_to_new(target);
  } catch (const ConfigError& e) {
    throw write_error(path, e.what());
  }
}

struct LocalFreer {
  void operator()(void* memory) const { LocalFree(memory); }
};

}  // namespace

bool create_settings_file(const std::string& path, const std::string& text) {
  return create_file(path, text, nullptr);
}

bool create_backup_file(const std::string& path, const std::string& text,
                        const std::string& original) {
  // The original's access list, protected from what the folder would add to it, so the backup
  // is never more readable than the file it copies; where that list cannot be read, the owner's
  // access alone.
  const std::wstring name = wide(original);
  DWORD size = 0;
  GetFileSecurityW(name.c_str(), DACL_SECURITY_INFORMATION, nullptr, 0, &size);
  std::vector<unsigned char> copied(size);
  std::unique_ptr<void, LocalFreer> owner_only;
  PSECURITY_DESCRIPTOR descriptor = copied.data();
  if (size == 0 ||
      !GetFileSecurityW(name.c_str(), DACL_SECURITY_INFORMATION, descriptor, size, &size) ||
      !SetSecurityDescriptorControl(descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
    PSECURITY_DESCRIPTOR made = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;FA;;;OW)", SDDL_REVISION_1,
                                                              &made, nullptr))
      throw write_error(path, windows_error_text(GetLastError()));
    owner_only.reset(made);
    descriptor = made;
  }
  SECURITY_ATTRIBUTES security{sizeof(SECURITY_ATTRIBUTES), descriptor, FALSE};
  return create_file(path, text, &security);
}

}  // namespace quarnel
