#include "ui/single_copy.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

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

}  // namespace
}  // namespace quarnel
