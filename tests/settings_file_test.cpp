// The settings file as it meets odd places on disk: links, modes, read-only files and folders,
// FIFOs, devices, oversize files, and other processes saving and reading at the same time.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "core/settings/config.h"
#include "core/settings/settings_file.h"
#include "tests/support/immutable_flag.h"
#include "tests/support/temp_dir.h"

namespace quarnel {
namespace {

namespace fs = std::filesystem;
using testing::ImmutableFlag;
using testing::read_text;
using testing::write_text;

Config saved_record() {
  Config cfg = DEFAULT_CONFIG;
  cfg["port"] = 9100;
  cfg["notes"] = std::string(2048, 'n');  // past the write limit of one case
  return cfg;
}

// A function: the defaults belong to another file's static initialisation.
std::string old_text() { return config_text(DEFAULT_CONFIG); }

// The names in the working folder: a save leaves nothing of its own behind.
std::set<std::string> folder_names() {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(".")) names.insert(entry.path().filename());
  return names;
}

struct stat stat_of(const char* path) {
  struct stat st {};
  EXPECT_EQ(::stat(path, &st), 0) << path;
  return st;
}

// What a case leaves in force while the save runs: flags, limits.
using Hold = std::shared_ptr<void>;

Hold immutable(const char* path) {
  auto flag = std::make_shared<ImmutableFlag>(path);
  return flag->set() ? flag : nullptr;
}

// Writes past this size fail (EFBIG) while the hold lives, as on a full quota.
Hold file_size_limit(rlim_t bytes) {
  struct Limit {
    rlimit before{};
    void (*signal_before)(int) = nullptr;
  };
  auto limit = std::shared_ptr<Limit>(new Limit, [](Limit* l) {
    ::setrlimit(RLIMIT_FSIZE, &l->before);
    ::signal(SIGXFSZ, l->signal_before);
    delete l;
  });
  ::getrlimit(RLIMIT_FSIZE, &limit->before);
  limit->signal_before = ::signal(SIGXFSZ, SIG_IGN);  // the failed write returns EFBIG instead
  rlimit lower = limit->before;
  lower.rlim_cur = bytes;
  return ::setrlimit(RLIMIT_FSIZE, &lower) == 0 ? limit : nullptr;
}

struct SaveCase {
  const char* name;
  // Puts the old settings (old_text()) in place; a null hold means the case cannot run here.
  std::function<Hold()> arrange;
  // A text the refusal holds; nullptr when the save succeeds.
  const char* error;
  // The file the content lands in, for a link.
  const char* content_path;
  std::function<void()> check;

  friend void PrintTo(const SaveCase& c, std::ostream* out) { *out << c.name; }
};

class SavedFile : public ::testing::TestWithParam<SaveCase> {
 protected:
  testing::TempWorkDir dir;
};

TEST_P(SavedFile, KeepsItsIdentityOrIsRefusedUntouched) {
  const SaveCase& c = GetParam();
  const Hold hold = c.arrange();
  if (!hold) GTEST_SKIP() << c.name << ": the file system or the process cannot set this up";
  const std::set<std::string> before = folder_names();

  std::string error;
  try {
    save_config(saved_record());
  } catch (const ConfigError& e) {
    error = e.what();
  }

  if (c.error) {
    EXPECT_NE(error.find("config.json"), std::string::npos) << error;
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
    if (fs::is_regular_file(c.content_path)) {
      EXPECT_EQ(read_text(c.content_path), old_text());
    }
  } else {
    EXPECT_EQ(error, "");
    EXPECT_EQ(read_text(c.content_path), config_text(saved_record()));
  }
  EXPECT_EQ(folder_names(), before);
  if (c.check) c.check();
}

const SaveCase SAVE_CASES[] = {
    {"link_target_is_replaced",
     [] {
       fs::create_directory("real");
       write_text("real/settings.json", old_text());
       fs::create_symlink("real/settings.json", CONFIG_FILE);
       return std::make_shared<int>();
     },
     nullptr, "real/settings.json",
     [] {
       EXPECT_TRUE(fs::is_symlink(CONFIG_FILE));
       EXPECT_EQ(fs::read_symlink(CONFIG_FILE), "real/settings.json");
       EXPECT_EQ(fs::directory_iterator("real")->path().filename(), "settings.json");
     }},
    {"dangling_link_gets_its_target",
     [] {
       fs::create_directory("real");
       fs::create_symlink("real/settings.json", CONFIG_FILE);
       return std::make_shared<int>();
     },
     nullptr, "real/settings.json", [] { EXPECT_TRUE(fs::is_symlink(CONFIG_FILE)); }},
    {"mode_0600_and_owner_kept",
     [] {
       write_text(CONFIG_FILE, old_text());
       ::chmod(CONFIG_FILE, 0600);
       if (::geteuid() == 0) {
         EXPECT_EQ(::chown(CONFIG_FILE, 12345, 23456), 0);
       }
       return std::make_shared<int>();
     },
     nullptr, CONFIG_FILE,
     [] {
       const struct stat st = stat_of(CONFIG_FILE);
       EXPECT_EQ(st.st_mode & 07777, 0600u);
       if (::geteuid() == 0) {
         EXPECT_EQ(st.st_uid, 12345u);
         EXPECT_EQ(st.st_gid, 23456u);
       }
     }},
    // Root could write it; the user's choice counts all the same.
    {"read_only_file_refused",
     [] {
       write_text(CONFIG_FILE, old_text());
       ::chmod(CONFIG_FILE, 0444);
       return std::make_shared<int>();
     },
     "sola lettura", CONFIG_FILE, [] { EXPECT_EQ(stat_of(CONFIG_FILE).st_mode & 07777, 0444u); }},
    {"immutable_file_refused",
     [] {
       write_text(CONFIG_FILE, old_text());
       return immutable(CONFIG_FILE);
     },
     "Operation not permitted", CONFIG_FILE, nullptr},
    // A second name for the same file shows that the file was rewritten, not replaced.
    {"read_only_folder_rewrites_in_place",
     [] {
       write_text(CONFIG_FILE, old_text());
       fs::create_hard_link(CONFIG_FILE, "same_file");
       return immutable(".");
     },
     nullptr, CONFIG_FILE, [] { EXPECT_EQ(read_text("same_file"), config_text(saved_record())); }},
    {"failed_write_leaves_old_file_and_no_temporary",
     [] {
       write_text(CONFIG_FILE, old_text());
       return file_size_limit(1024);
     },
     "File too large", CONFIG_FILE, nullptr},
    {"fifo_in_place_refused",
     [] {
       EXPECT_EQ(::mkfifo(CONFIG_FILE, 0644), 0);
       return std::make_shared<int>();
     },
     "FIFO", CONFIG_FILE, [] { EXPECT_TRUE(fs::is_fifo(CONFIG_FILE)); }},
    // Nothing is ever written beside what a link points at unless it is a regular file.
    {"link_to_fifo_refused",
     [] {
       fs::create_directory("real");
       EXPECT_EQ(::mkfifo("real/pipe", 0644), 0);
       fs::create_symlink("real/pipe", CONFIG_FILE);
       return std::make_shared<int>();
     },
     "FIFO", "real/pipe",
     [] {
       EXPECT_TRUE(fs::is_fifo("real/pipe"));
       EXPECT_EQ(std::distance(fs::directory_iterator("real"), {}), 1);
     }},
};

INSTANTIATE_TEST_SUITE_P(Cases, SavedFile, ::testing::ValuesIn(SAVE_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

struct ReadCase {
  const char* name;
  std::function<void()> arrange;
  const char* error;

  friend void PrintTo(const ReadCase& c, std::ostream* out) { *out << c.name; }
};

class ReadFile : public ::testing::TestWithParam<ReadCase> {
 protected:
  testing::TempWorkDir dir;
};

// Whatever stands in the file's place is refused at once, without waiting on it or reading it
// all; the next read of a good file works.
TEST_P(ReadFile, AnythingButASmallRegularFileIsAClearError) {
  GetParam().arrange();
  try {
    load_config();
    FAIL() << GetParam().name << " was read";
  } catch (const ConfigError& e) {
    EXPECT_NE(std::string(e.what()).find("config.json"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find(GetParam().error), std::string::npos) << e.what();
  }
  fs::remove_all(CONFIG_FILE);
  EXPECT_EQ(load_config(), DEFAULT_CONFIG);
}

const ReadCase READ_CASES[] = {
    {"fifo", [] { ASSERT_EQ(::mkfifo(CONFIG_FILE, 0644), 0); }, "FIFO"},
    {"device", [] { fs::create_symlink("/dev/zero", CONFIG_FILE); }, "dispositivo"},
    {"folder", [] { fs::create_directory(CONFIG_FILE); }, "cartella"},
    {"oversize",
     [] {
       write_text(CONFIG_FILE, "{}");
       fs::resize_file(CONFIG_FILE, 200 * 1024 * 1024);  // sparse: costs no disk
     },
     "troppo grande"},
    {"just_over_the_cap",
     [] {
       write_text(CONFIG_FILE, "{\"notes\": \"" + std::string(MAX_SETTINGS_FILE_SIZE, 'x') + "\"}");
     },
     "troppo grande"},
};

INSTANTIATE_TEST_SUITE_P(Cases, ReadFile, ::testing::ValuesIn(READ_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SettingsFileSize, AFileAtTheCapIsRead) {
  testing::TempWorkDir dir;
  const std::string prefix = "{\"notes\": \"", suffix = "\"}";
  write_text(
      CONFIG_FILE,
      prefix + std::string(MAX_SETTINGS_FILE_SIZE - prefix.size() - suffix.size(), 'x') + suffix);
  EXPECT_EQ(load_config()["notes"].get_ref<const std::string&>().size(),
            MAX_SETTINGS_FILE_SIZE - prefix.size() - suffix.size());
}

// Hand edits that went wrong survive the save that replaces them.
TEST(SavedFileBackup, TextThatIsNoObjectIsKeptInANewBackupEachTime) {
  testing::TempWorkDir dir;
  struct {
    const char* hand_edit;
    std::optional<std::string> backup;
  } saves[] = {
      {"{\"ip\": \"10.0.0.5\" \"port\": 9000}", "config.json.bak"},
      {"[1, 2]", "config.json.bak.1"},
      {"", std::nullopt},
      {"{\"ip\": \"10.0.0.5\"}", std::nullopt},
  };
  for (const auto& [hand_edit, backup] : saves) {
    write_text(CONFIG_FILE, hand_edit);
    EXPECT_EQ(save_config(DEFAULT_CONFIG), backup) << hand_edit;
    if (backup) {
      EXPECT_EQ(read_text(*backup), hand_edit);
    }
    EXPECT_EQ(read_text(CONFIG_FILE), old_text());
  }
  EXPECT_EQ(read_text("config.json.bak"), saves[0].hand_edit);
}

// In a folder that takes no new file a save rewrites the file in place: a read in this process
// (a key press) neither waits for it nor gets part of it.
TEST(SavedFileRace, RewriteInPlaceNeverGivesAReaderInThisProcessHalfAFile) {
  testing::TempWorkDir dir;
  Config small = DEFAULT_CONFIG;
  Config large = DEFAULT_CONFIG;
  large["notes"] = std::string(64 * 1024, 'x');
  save_config(small);
  fs::create_hard_link(CONFIG_FILE, "same_file");  // shows the file was rewritten, not replaced
  const Hold folder = immutable(".");
  if (!folder) GTEST_SKIP() << "the file system or the process cannot make a folder immutable";

  constexpr int SAVES = 100;
  std::atomic<bool> saving = true;
  std::thread saver([&] {
    for (int i = 0; i < SAVES; ++i) save_config(i % 2 ? small : large);
    saving = false;
  });
  int reads = 0, torn = 0;
  while (saving || reads < SAVES) {
    try {
      const Config cfg = load_config();
      torn += cfg != small && cfg != large;
    } catch (const ConfigError&) {
      ++torn;
    }
    ++reads;
  }
  saver.join();
  EXPECT_EQ(torn, 0) << "of " << reads << " reads";
  EXPECT_TRUE(read_text("same_file") == config_text(small));  // the last save, in place
}

// Two other processes save at once while this one reads the file as a third party would.
TEST(SavedFileRace, ConcurrentSavesFromTwoProcessesNeverShowAReaderHalfAFile) {
  testing::TempWorkDir dir;
  constexpr int SAVES = 300;
  const auto record_of = [](int writer, int i) {
    Config cfg = DEFAULT_CONFIG;
    cfg["port"] = 9000 + writer;
    if (i % 2) cfg["notes"] = std::string(32 * 1024, 'a' + writer);
    return cfg;
  };
  save_config(record_of(0, 0));

  int errors[2];
  ASSERT_EQ(::pipe(errors), 0);
  std::vector<pid_t> writers;
  for (int writer = 0; writer < 2; ++writer) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(errors[0]);
      for (int i = 0; i < SAVES; ++i) {
        try {
          save_config(record_of(writer, i));
        } catch (const ConfigError& e) {
          const std::string line = std::string(e.what()) + "\n";
          [[maybe_unused]] auto written = ::write(errors[1], line.data(), line.size());
          ::_exit(1);
        }
      }
      ::_exit(0);
    }
    writers.push_back(pid);
  }
  ::close(errors[1]);

  int running = 2, reads = 0;
  while (running > 0) {
    const std::string text = read_text(CONFIG_FILE);
    Config cfg = Config::parse(text, nullptr, false);
    ASSERT_TRUE(cfg.is_object()) << "read " << reads << " saw: " << text.substr(0, 80);
    ++reads;
    running = 0;
    for (pid_t pid : writers) running += ::waitpid(pid, nullptr, WNOHANG) == 0;
  }
  std::string failures(4096, '\0');
  failures.resize(std::max<ssize_t>(0, ::read(errors[0], failures.data(), failures.size())));
  ::close(errors[0]);
  EXPECT_EQ(failures, "");
  EXPECT_EQ(folder_names(), std::set<std::string>{CONFIG_FILE});
}

}  // namespace
}  // namespace quarnel
