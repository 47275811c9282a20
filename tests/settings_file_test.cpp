// The settings file as it meets odd places on disk: links, modes, read-only files and folders,
// FIFOs, devices, oversize files, links planted by other users, a full disk, and other
// processes saving and reading at the same time.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "core/keys/posix/unique_fd.h"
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

// What another user's planted link points at: root's own notes, for root's eyes only.
constexpr const char* NOTES = "le note private di root, non JSON\n";

struct PlantedLinkCase {
  const char* name;
  fs::perms folder_mode;  // of the folder that holds the link (the working folder)
  uid_t link_owner;
  bool refused;

  friend void PrintTo(const PlantedLinkCase& c, std::ostream* out) { *out << c.name; }
};

class PlantedLink : public ::testing::TestWithParam<PlantedLinkCase> {
 protected:
  // The working folder becomes `shared`, with the case's mode; a followed link finds settings.
  void SetUp() override {
    fs::create_directory("private");
    fs::permissions("private", fs::perms::owner_all);
    write_text("private/notes", NOTES);
    ::chmod("private/notes", 0600);
    write_text("private/settings.json", old_text());
    fs::create_directory("shared");
    fs::permissions("shared", GetParam().folder_mode);
    fs::current_path("shared");
  }

  // config.json in the working folder, a link to `target` owned by `owner`.
  static void plant(const fs::path& target, uid_t owner) {
    fs::create_symlink(target, CONFIG_FILE);
    ASSERT_EQ(::lchown(CONFIG_FILE, owner, owner), 0) << std::strerror(errno);
  }

  static std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename());
    return names;
  }

  testing::TempWorkDir dir;
};

// The refusal names the file, the link's owner and why; `verb` is what was refused, when the
// call tells (a save reads the file first, and is refused there).
void expect_refusal(const std::string& error, const char* verb = "") {
  EXPECT_NE(error.find(std::string(verb) + " config.json: è un collegamento simbolico di un altro "
                                           "utente (nobody, uid 65534) in una cartella in cui "
                                           "anche altri possono scrivere ("),
            std::string::npos)
      << error;
  EXPECT_NE(error.find("fs.protected_symlinks"), std::string::npos) << error;
}

template <typename Call>
std::string error_of(Call call) {
  try {
    call();
  } catch (const ConfigError& e) {
    return e.what();
  }
  return "";
}

// A link that another user put in a folder others may write would let them choose the file
// that a press reads and that "Applica" overwrites (and copies to a backup): it is not followed.
TEST_P(PlantedLink, IsNotFollowedInAFolderOthersMayWrite) {
  const PlantedLinkCase& c = GetParam();
  if (::geteuid() != 0) GTEST_SKIP() << "only root may give a link to another user";
  plant(c.refused ? dir.path() / "private/notes" : dir.path() / "private/settings.json",
        c.link_owner);

  const std::string read = error_of([] { load_config(); });
  const std::string saved = error_of([] { save_config(saved_record()); });
  if (c.refused) {
    expect_refusal(read, "leggere");
    expect_refusal(saved);
    EXPECT_EQ(read_text(dir.path() / "private/notes"), NOTES);
    EXPECT_EQ(stat_of((dir.path() / "private/notes").c_str()).st_mode & 07777, 0600u);
    EXPECT_EQ(names_in("."), std::set<std::string>{CONFIG_FILE}) << "a backup or a scratch file";
  } else {
    EXPECT_EQ(read, "");
    EXPECT_EQ(saved, "");
    EXPECT_EQ(read_text(dir.path() / "private/settings.json"), config_text(saved_record()));
  }
  EXPECT_EQ(names_in(dir.path() / "private"), (std::set<std::string>{"notes", "settings.json"}));
}

const PlantedLinkCase PLANTED_LINK_CASES[] = {
    {"world_writable_folder", fs::perms::all, 65534, true},
    // The kernel's own rule covers this one too, with a bare "permission denied".
    {"sticky_world_writable_folder", fs::perms::all | fs::perms::sticky_bit, 65534, true},
    {"group_writable_folder", fs::perms::owner_all | fs::perms::group_all, 65534, true},
    {"folder_only_its_owner_writes",
     fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
         fs::perms::others_exec,
     65534, false},
    {"roots_own_link_in_a_world_writable_folder", fs::perms::all, 0, false},
};

INSTANTIATE_TEST_SUITE_P(Cases, PlantedLink, ::testing::ValuesIn(PLANTED_LINK_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// The cases whose link is refused; a followed link gets its target by design.
std::vector<PlantedLinkCase> refused_cases() {
  std::vector<PlantedLinkCase> refused;
  for (const PlantedLinkCase& c : PLANTED_LINK_CASES)
    if (c.refused) refused.push_back(c);
  return refused;
}

class PlantedDanglingLink : public PlantedLink {};

// A planted link to a file not made yet: neither a press (which makes a missing file) nor a
// save may create what it points at.
TEST_P(PlantedDanglingLink, NeverCreatesItsTarget) {
  const PlantedLinkCase& c = GetParam();
  if (::geteuid() != 0) GTEST_SKIP() << "only root may give a link to another user";
  plant(dir.path() / "private/never", c.link_owner);

  expect_refusal(error_of([] { load_config(); }), "leggere");
  expect_refusal(error_of([] { save_config(saved_record()); }));
  expect_refusal(error_of([] { create_settings_file(CONFIG_FILE, "{}"); }), "scrivere");
  expect_refusal(error_of([] { replace_settings_file(CONFIG_FILE, "{}"); }), "scrivere");
  EXPECT_FALSE(fs::exists(dir.path() / "private/never"));
  EXPECT_EQ(names_in(dir.path() / "private"), (std::set<std::string>{"notes", "settings.json"}));
}

INSTANTIATE_TEST_SUITE_P(Cases, PlantedDanglingLink, ::testing::ValuesIn(refused_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// A chain of links is checked at every hop: the user's own link may lead through a planted one.
TEST(PlantedLinkChain, APlantedLinkFurtherOnIsNotFollowedEither) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root may give a link to another user";
  testing::TempWorkDir dir;
  fs::create_directory("private");
  write_text("private/notes", NOTES);
  fs::create_directory("open");
  fs::permissions("open", fs::perms::all);
  fs::create_symlink(dir.path() / "private/notes", "open/hop");
  ASSERT_EQ(::lchown("open/hop", 65534, 65534), 0);
  fs::create_symlink("open/hop", CONFIG_FILE);  // root's own, in root's own folder

  expect_refusal(error_of([] { load_config(); }), "leggere");
  expect_refusal(error_of([] { replace_settings_file(CONFIG_FILE, "{}"); }), "scrivere");
  EXPECT_EQ(read_text("private/notes"), NOTES);
}

// A backup keeps text the user may not want others to read: it is no more readable than the
// file it copies, whatever the umask would give a new file.
TEST(SavedFileBackup, IsNoMoreReadableThanTheFileItCopies) {
  testing::TempWorkDir dir;
  const mode_t umask_before = ::umask(022);
  for (const mode_t mode : {0600, 0640, 0660, 0604, 0644}) {
    write_text(CONFIG_FILE, "{\"ip\": ");
    ASSERT_EQ(::chmod(CONFIG_FILE, mode), 0);
    const std::optional<std::string> backup = save_config(DEFAULT_CONFIG);
    ASSERT_TRUE(backup);
    EXPECT_EQ(stat_of(backup->c_str()).st_mode & 07777, mode)
        << "the broken file's mode is 0" << std::oct << mode;
    EXPECT_EQ(read_text(*backup), "{\"ip\": ");
    fs::remove(*backup);
  }
  // Owner-only where the copied file's mode cannot be read.
  ASSERT_TRUE(create_backup_file("copy.bak", "text", "gone"));
  EXPECT_EQ(stat_of("copy.bak").st_mode & 07777, 0600u);
  ::umask(umask_before);
}

// Runs `body` in a child process whose mount namespace is its own, with a tmpfs of `size`
// mounted on a new folder `disk` of the working folder, which is the child's working folder;
// returns what the body returned, or "skip: " and why the namespace could not be made.
std::string on_small_disk(const char* size, const std::function<std::string()>& body) {
  fs::create_directory("disk");
  int report[2];
  if (::pipe(report) != 0) return "pipe failed";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(report[0]);
    std::string outcome;
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", "disk", "tmpfs", 0, (std::string("size=") + size).c_str()) != 0 ||
        ::chdir("disk") != 0) {
      outcome = std::string("skip: ") + std::strerror(errno);
    } else {
      outcome = body();
    }
    const bool written =
        ::write(report[1], outcome.data(), outcome.size()) == static_cast<ssize_t>(outcome.size());
    ::_exit(written ? 0 : 2);
  }
  ::close(report[1]);
  std::string outcome;
  char buffer[4096];
  for (ssize_t n; (n = ::read(report[0], buffer, sizeof buffer)) > 0;) outcome.append(buffer, n);
  ::close(report[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return "the child failed with status " + std::to_string(status);
  return outcome;
}

// Takes every free byte of the file system of the working folder.
void fill_disk() {
  const std::string block(4096, 'f');
  UniqueFd filler(::open("filler", O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  while (::write(filler.get(), block.data(), block.size()) > 0) {
  }
  const std::string byte = "f";
  while (::write(filler.get(), byte.data(), 1) > 0) {
  }
}

struct FullDiskCase {
  const char* name;
  bool folder_takes_no_file;  // the save must write in place
  bool text_grows;
  const char* error;  // nullptr: the save succeeds

  friend void PrintTo(const FullDiskCase& c, std::ostream* out) { *out << c.name; }
};

class FullDisk : public ::testing::TestWithParam<FullDiskCase> {
 protected:
  testing::TempWorkDir dir;
};

// On a full disk a save either fits or leaves the old file whole, and says that the disk is full.
TEST_P(FullDisk, NeverLeavesTheFileCutShort) {
  const FullDiskCase& c = GetParam();
  Config small = DEFAULT_CONFIG, large = DEFAULT_CONFIG;
  large["notes"] = std::string(10000, 'n');  // three pages of a tmpfs
  const Config& before = c.text_grows ? small : large;
  const Config& after = c.text_grows ? large : small;

  const std::string outcome = on_small_disk("64k", [&] {
    fs::create_directory("show");
    if (::chdir("show") != 0) return std::string("chdir failed");
    write_text(CONFIG_FILE, config_text(before));
    fs::create_hard_link(CONFIG_FILE, "../same_file");  // the file as another name sees it
    fill_disk();
    std::optional<ImmutableFlag> folder;
    if (c.folder_takes_no_file) {
      folder.emplace(".");
      if (!folder->set()) return std::string("skip: the tmpfs takes no immutable flag");
    }
    std::string error = error_of([&] { save_config(after); });
    folder.reset();
    const std::string text = read_text(CONFIG_FILE);
    const std::string content = text == config_text(before) ? "old"
                                : text == config_text(after)
                                    ? "new"
                                    : std::to_string(text.size()) + " bytes";
    const std::string through_other_name = read_text("../same_file") == text ? "same" : "other";
    std::set<std::string> sorted;
    for (const auto& entry : fs::directory_iterator(".")) sorted.insert(entry.path().filename());
    std::string names;
    for (const std::string& name : sorted) names += name + " ";
    return error + "\n" + content + "\n" + through_other_name + "\n" + names;
  });
  if (outcome.starts_with("skip: ")) GTEST_SKIP() << "no private tmpfs: " << outcome;

  std::istringstream lines(outcome);
  std::string error, content, through_other_name, names;
  std::getline(lines, error);
  std::getline(lines, content);
  std::getline(lines, through_other_name);
  std::getline(lines, names);
  if (c.error) {
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
    EXPECT_EQ(content, "old") << error;
  } else {
    EXPECT_EQ(error, "");
    EXPECT_EQ(content, "new");
  }
  EXPECT_EQ(through_other_name, c.folder_takes_no_file ? "same"
                                : content == "old"     ? "same"
                                                       : "other");
  EXPECT_EQ(names, "config.json filler ") << "a scratch file was left";
}

const FullDiskCase FULL_DISK_CASES[] = {
    {"in_place_larger_text", true, true,
     "impossibile scrivere config.json: disco pieno: config.json non è stato modificato"},
    {"in_place_shorter_text", true, false, nullptr},
    {"new_file_beside_it", false, true,
     "impossibile scrivere config.json: disco pieno: config.json non è stato modificato"},
};

INSTANTIATE_TEST_SUITE_P(Cases, FullDisk, ::testing::ValuesIn(FULL_DISK_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quarnel
