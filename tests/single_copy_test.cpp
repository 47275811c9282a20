#include "ui/single_copy.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>

#include "tests/support/listening.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace quarnel {
namespace {

namespace fs = std::filesystem;

// A copy that holds the file but cannot be asked to come to the front (its socket is gone, as
// when it could not listen): the second copy must not wait for ever, nor leave with nobody
// hearing the keys. It runs, and says that presses may now go out twice.
TEST(SingleCopyClaim, ACopyThatCannotBeReachedLeavesTheSecondRunningWithAWarning) {
  testing::TempWorkDir work;
  const fs::path runtime = work.path() / "runtime";
  fs::create_directory(runtime);
  fs::permissions(runtime, fs::perms::owner_all);
  testing::ScopedEnv runtime_folder("XDG_RUNTIME_DIR", runtime.string());

  SingleCopy first("config.json");
  ASSERT_EQ(first.problem(), "");
  int sockets = 0;
  for (const auto& entry : fs::directory_iterator(runtime))
    if (entry.path().extension() == ".socket") sockets += fs::remove(entry.path());
  ASSERT_EQ(sockets, 1);

  const auto started = std::chrono::steady_clock::now();
  SingleCopy second("config.json");
  EXPECT_FALSE(second.handed_over());
  EXPECT_NE(second.problem().find("ma non risponde"), std::string::npos) << second.problem();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

// A runtime folder of the test's own, so that no claim meets a real copy's.
class PrivateRuntime {
 public:
  explicit PrivateRuntime(const fs::path& folder)
      : folder_((fs::create_directory(folder), folder)), runtime_("XDG_RUNTIME_DIR", folder) {
    fs::permissions(folder, fs::perms::owner_all);
  }

 private:
  fs::path folder_;
  testing::ScopedEnv runtime_;
};

struct SpellingCase {
  const char* name;
  // Makes the folders under the working folder; returns the first start's path and the second's.
  std::function<std::pair<fs::path, fs::path>()> arrange;
  // What happens between the two starts; may be empty.
  std::function<void()> meanwhile;
  bool same_file;  // whether the second start must find the first

  friend void PrintTo(const SpellingCase& c, std::ostream* out) { *out << c.name; }
};

void write_settings(const fs::path& file) { testing::write_text(file, "{}"); }

// The settings file replaced by another of a new inode, as every save replaces it.
void replace_settings(const fs::path& file) {
  testing::write_text(file.string() + ".new", "{\"port\": 9001}");
  fs::rename(file.string() + ".new", file);
}

const SpellingCase SPELLING_CASES[] = {
    {"linked_folder",
     [] {
       fs::create_directory("real");
       fs::create_directory_symlink(fs::absolute("real"), "alias");
       write_settings("real/config.json");
       return std::pair{fs::path("real/config.json"), fs::absolute("alias/config.json")};
     },
     nullptr, true},
    {"linked_folder_before_any_file",
     [] {
       fs::create_directory("real");
       fs::create_directory_symlink("real", "alias");
       return std::pair{fs::path("real/config.json"), fs::path("alias/config.json")};
     },
     nullptr, true},
    // The first copy makes the file itself, after its claim.
    {"file_made_after_the_first_claim",
     [] {
       fs::create_directory("real");
       fs::create_directory_symlink("real", "alias");
       return std::pair{fs::path("real/config.json"), fs::path("alias/config.json")};
     },
     [] { write_settings("real/config.json"); }, true},
    {"file_replaced_by_a_save_since",
     [] {
       fs::create_directory("real");
       fs::create_directory_symlink("real", "alias");
       write_settings("real/config.json");
       return std::pair{fs::path("real/config.json"), fs::path("alias/config.json")};
     },
     [] { replace_settings("real/config.json"); }, true},
    {"linked_folder_of_a_linked_folder",
     [] {
       fs::create_directories("show/real");
       fs::create_directory_symlink("show", "stage");
       fs::create_directory_symlink("stage/real", "alias");
       write_settings("show/real/config.json");
       return std::pair{fs::path("show/real/config.json"), fs::path("alias/config.json")};
     },
     nullptr, true},
    {"another_folders_file_links_to_it",
     [] {
       fs::create_directories("real");
       fs::create_directories("other");
       write_settings("real/config.json");
       fs::create_symlink("../real/config.json", "other/config.json");
       return std::pair{fs::path("real/config.json"), fs::path("other/config.json")};
     },
     nullptr, true},
    {"another_folder",
     [] {
       fs::create_directories("one");
       fs::create_directories("two");
       write_settings("one/config.json");
       write_settings("two/config.json");
       return std::pair{fs::path("one/config.json"), fs::path("two/config.json")};
     },
     nullptr, false},
    {"another_name_in_the_same_folder",
     [] {
       fs::create_directory("real");
       fs::create_directory_symlink("real", "alias");
       return std::pair{fs::path("real/config.json"), fs::path("alias/settings.json")};
     },
     nullptr, false},
};

class SingleCopySpelling : public ::testing::TestWithParam<SpellingCase> {
 protected:
  testing::TempWorkDir work;
  PrivateRuntime runtime{work.path() / "runtime"};
};

// A second start for the same file finds the first however the path is spelled, and the first
// hears of it; a start for another file claims its own.
TEST_P(SingleCopySpelling, FindsTheFirstCopyOnlyForTheSameFile) {
  const SpellingCase& c = GetParam();
  const auto [first_path, second_path] = c.arrange();
  SingleCopy first(QString::fromStdString(first_path.string()));
  ASSERT_EQ(first.problem(), "");
  ASSERT_FALSE(first.handed_over());
  int told = 0;
  first.on_second_copy([&] { ++told; });
  if (c.meanwhile) c.meanwhile();

  std::optional<SingleCopy> second(std::in_place, QString::fromStdString(second_path.string()));
  EXPECT_EQ(second->problem(), "");
  EXPECT_EQ(second->handed_over(), c.same_file)
      << first_path << " then " << second_path << ": expected "
      << (c.same_file ? "one claim" : "two claims");
  if (c.same_file) {
    EXPECT_TRUE(testing::eventually([&] {
      QCoreApplication::processEvents();
      return told == 1;
    })) << "the first copy was told "
        << told << " times";
  } else {
    second.reset();
    QCoreApplication::processEvents();
    EXPECT_EQ(told, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, SingleCopySpelling, ::testing::ValuesIn(SPELLING_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quarnel
