// What only Windows does to the settings file: CR LF line ends, files held open by other
// programs, the read-only attribute, folder names in UTF-16, a backup's access list. Run under
// wine by scripts/check-windows.
#include <windows.h>

#include <sddl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#include "core/settings/config.h"
#include "core/settings/settings_file.h"
#include "tests/support/temp_dir.h"

namespace quarnel {
namespace {

using namespace std::chrono_literals;

Config settings(int port) {
  Config cfg = DEFAULT_CONFIG;
  cfg["port"] = port;
  cfg["next_message"] = "/cue/\u00e8";
  return cfg;
}

const Config OLD = settings(9000);
const Config NEW = settings(9100);

std::string utf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// What stands around the file while Apply replaces it. Returns what undoes it, run right after
// the save, before the file is checked.
using Situation = std::function<std::function<void()>(const std::filesystem::path& file)>;

// Another program's handle on the file, shared for reading and writing but not for deleting,
// as most programs open files (the C runtime's fopen among them).
HANDLE open_without_share_delete(const std::filesystem::path& file) {
  return CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

std::function<void()> held_open(const std::filesystem::path& file) {
  HANDLE handle = open_without_share_delete(file);
  EXPECT_NE(handle, INVALID_HANDLE_VALUE);
  return [handle] { CloseHandle(handle); };
}

std::function<void()> held_open_for_a_moment(const std::filesystem::path& file) {
  HANDLE handle = open_without_share_delete(file);
  EXPECT_NE(handle, INVALID_HANDLE_VALUE);
  auto closer = std::make_shared<std::thread>([handle] {
    std::this_thread::sleep_for(300ms);
    CloseHandle(handle);
  });
  return [closer] { closer->join(); };
}

std::function<void()> read_only(const std::filesystem::path& file) {
  EXPECT_TRUE(SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_READONLY));
  return [file] { SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_NORMAL); };
}

constexpr int READS_BETWEEN_SAVES = 20;

// The window's watch, or another program, may read the file at any moment: here in a loop,
// through a hundred saves and the one under test. Every read must find one file, whole.
std::function<void()> read_in_a_loop(const std::filesystem::path&) {
  struct Reader {
    std::atomic<bool> stop = false;
    std::atomic<int> reads = 0;
    std::string torn;
    std::thread thread;
  };
  auto reader = std::make_shared<Reader>();
  reader->thread = std::thread([reader] {
    while (!reader->stop) {
      try {
        const Config cfg = load_config();
        if (cfg != OLD && cfg != NEW) reader->torn = cfg.dump();
      } catch (const ConfigError& e) {
        reader->torn = e.what();
      }
      ++reader->reads;
    }
  });
  // A hundred saves, and more until the reader has read often enough between them: on a busy
  // machine it may get few turns in a hundred.
  const int reads_before = reader->reads;
  const auto give_up = std::chrono::steady_clock::now() + 20s;
  for (int i = 0; i < 100 || (reader->reads - reads_before < READS_BETWEEN_SAVES &&
                              std::chrono::steady_clock::now() < give_up);
       ++i)
    save_config(i % 2 ? OLD : NEW);
  return [reader, reads_before] {
    reader->stop = true;
    reader->thread.join();
    EXPECT_GE(reader->reads - reads_before, READS_BETWEEN_SAVES);
    EXPECT_EQ(reader->torn, "");
  };
}

struct WindowsFileCase {
  const char* name;
  const char8_t* folder;  // holds config.json
  Situation situation;
  const char* refusal = nullptr;  // part of the save's error; none: the save succeeds
  bool waits = false;             // the save retries before it gives up

  friend void PrintTo(const WindowsFileCase& c, std::ostream* out) { *out << c.name; }
};

class WindowsSettingsFile : public ::testing::TestWithParam<WindowsFileCase> {};

TEST_P(WindowsSettingsFile, ApplyReplacesTheFileWholeOrLeavesItAsItWas) {
  const WindowsFileCase& c = GetParam();
  testing::TempWorkDir dir;
  const std::filesystem::path folder = dir.path() / c.folder;
  std::filesystem::create_directory(folder);
  std::filesystem::current_path(folder);
  save_config(OLD);
  const std::filesystem::path file = folder / CONFIG_FILE;

  const std::function<void()> undo = c.situation ? c.situation(file) : nullptr;
  std::string refusal;
  const auto started = std::chrono::steady_clock::now();
  try {
    save_config(NEW);
  } catch (const ConfigError& e) {
    refusal = e.what();
  }
  const auto took = std::chrono::steady_clock::now() - started;
  if (undo) undo();

  if (c.refusal) {
    EXPECT_NE(refusal.find(c.refusal), std::string::npos) << refusal;
  } else {
    EXPECT_EQ(refusal, "");
  }
  if (c.waits) {
    EXPECT_GE(took, 200ms);
  }
  EXPECT_LT(took, 3s) << "Apply holds the window";

  // Read as the program reads it, by its full UTF-8 path: the bytes of one file, whole, with
  // CR LF line ends, parsed back to the same record.
  const Config& kept = c.refusal ? OLD : NEW;
  const std::optional<std::string> text = read_settings_file(utf8(file));
  ASSERT_TRUE(text) << utf8(file);
  EXPECT_EQ(*text, config_text(kept));
  const auto lines = std::count(text->begin(), text->end(), '\n');
  EXPECT_EQ(lines, 8);
  std::size_t crlf = 0;
  for (std::size_t at = text->find("\r\n"); at != std::string::npos;
       at = text->find("\r\n", at + 2))
    ++crlf;
  EXPECT_EQ(crlf, static_cast<std::size_t>(lines));
  EXPECT_EQ(load_config(), kept);

  // Nothing of the save's own stays beside the file.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(utf8(entry.path().filename()));
  EXPECT_EQ(names, std::vector<std::string>{CONFIG_FILE});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WindowsSettingsFile,
    ::testing::Values(
        WindowsFileCase{"crlf_written_and_read_back", u8"Presentazioni", {}},
        // UTF-8 handed to the ANSI calls fails here...
        WindowsFileCase{"folder_named_niccolo", u8"Niccol\u00f2", {}},
        // ...and a conversion to the ANSI code page (Western European here) fails here.
        WindowsFileCase{"folder_in_greek_letters",
                        u8"\u03a0\u03b1\u03c1\u03bf\u03c5\u03c3\u03af"
                        u8"\u03b1\u03c3\u03b7",
                        {}},
        WindowsFileCase{"held_open_without_share_delete", u8"Presentazioni", held_open,
                        "aperto in un altro programma", true},
        WindowsFileCase{"held_open_for_a_moment", u8"Presentazioni", held_open_for_a_moment,
                        nullptr, true},
        WindowsFileCase{"read_only_attribute", u8"Presentazioni", read_only, "sola lettura"},
        WindowsFileCase{"read_in_a_loop_by_another_thread", u8"Presentazioni", read_in_a_loop}),
    [](const auto& info) { return std::string(info.param.name); });

// The access list of `file` in SDDL, "D:P(A;;FA;;;OW)" for instance; empty when it cannot be read.
std::wstring access_list_of(const std::filesystem::path& file) {
  DWORD size = 0;
  GetFileSecurityW(file.c_str(), DACL_SECURITY_INFORMATION, nullptr, 0, &size);
  std::vector<unsigned char> descriptor(size);
  wchar_t* text = nullptr;
  if (size == 0 ||
      !GetFileSecurityW(file.c_str(), DACL_SECURITY_INFORMATION, descriptor.data(), size, &size) ||
      !ConvertSecurityDescriptorToStringSecurityDescriptorW(
          descriptor.data(), SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr))
    return L"";
  std::wstring result = text;
  LocalFree(text);
  return result;
}

// A backup keeps text the user may not want others to read: it takes the access list of the
// file it copies, not the folder's.
TEST(WindowsSettingsBackup, TakesTheAccessListOfTheFileItCopies) {
  testing::TempWorkDir dir;
  testing::write_text(CONFIG_FILE, "{\"ip\": ");
  PSECURITY_DESCRIPTOR owner_only = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
      L"D:P(A;;FA;;;OW)", SDDL_REVISION_1, &owner_only, nullptr));
  const bool set = SetFileSecurityW(L"config.json", DACL_SECURITY_INFORMATION, owner_only);
  LocalFree(owner_only);
  const std::wstring original = access_list_of(CONFIG_FILE);
  if (!set || original != L"D:P(A;;FA;;;OW)")
    GTEST_SKIP() << "this file system keeps no access list of the test's choosing (set: " << set
                 << ", read back: " << std::string(original.begin(), original.end()) << ")";

  const std::optional<std::string> backup = save_config(DEFAULT_CONFIG);
  ASSERT_TRUE(backup);
  EXPECT_EQ(testing::read_text(*backup), "{\"ip\": ");
  EXPECT_TRUE(access_list_of(*backup) == original)
      << "the backup's access list differs from the broken file's";
}

}  // namespace
}  // namespace quarnel
