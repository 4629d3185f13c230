/*
 * Checks which folder choose_data_dir picks and that it is usable afterwards. The order runs from
 * a folder beside the executable through XDG_DATA_HOME and HOME to TMPDIR, with a candidate that
 * does not qualify passed over. Each test builds real folders below its own root and hands in the
 * variables through a function, so no test has to alter the process environment.
 */
#include "main/data_dir.h"

#include <unistd.h>

#include <fstream>
#include <map>

#include <gtest/gtest.h>

namespace corvane {
namespace {

namespace fs = std::filesystem;

class DataDir : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id plus test name keeps parallel runs and neighbouring tests out of each other's
    // folders.
    root_ = fs::temp_directory_path() /
            ("corvane-datadir-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an aborted run with the same process id may have left.
    fs::remove_all(root_);
    fs::create_directories(root_ / "bin");
  }
  void TearDown() override { fs::remove_all(root_); }
  // The map is captured by value, so the reader stays usable after this call returns. A missing
  // name gives nullopt, which differs from a variable set to the empty string.
  EnvReader env(std::map<std::string, std::string> vars) {
    return [vars](const char* name) -> std::optional<std::string> {
      auto it = vars.find(name);
      if (it == vars.end()) return std::nullopt;
      return it->second;
    };
  }
  fs::path root_;
};

TEST_F(DataDir, NextToExecutableWhenWritable) {
  fs::create_directories(root_ / "bin" / "Corvane-Daten");
  // A .probe file left from earlier must not hinder the choice, and must be gone after it.
  std::ofstream(root_ / "bin" / "Corvane-Daten" / ".probe") << "old";
  fs::path d = choose_data_dir(root_ / "bin" / "corvane", env({}));
  EXPECT_EQ(d, root_ / "bin" / "Corvane-Daten");
  EXPECT_FALSE(fs::exists(d / ".probe"));
}

TEST_F(DataDir, FileInTheWayFallsBackToXdg) {
  std::ofstream(root_ / "bin" / "Corvane-Daten") << "file";
  fs::path d = choose_data_dir(root_ / "bin" / "corvane",
                               env({{"XDG_DATA_HOME", (root_ / "xdg").string()}}));
  EXPECT_EQ(d, root_ / "xdg" / "Corvane");
  // Neither xdg nor the folder in it existed before, so the call has to create both levels.
  EXPECT_TRUE(fs::is_directory(d));
}

TEST_F(DataDir, BaseFolderOrder) {
  // Without an executable path the choice starts at the variables.
  auto exe = std::optional<fs::path>();
  EXPECT_EQ(choose_data_dir(exe, env({{"XDG_DATA_HOME", (root_ / "x").string()},
                                      {"HOME", (root_ / "h").string()}})),
            root_ / "x" / "Corvane");
  // A relative XDG_DATA_HOME is passed over just as an empty one is. HOME gets .local/share added,
  // XDG_DATA_HOME does not.
  EXPECT_EQ(
      choose_data_dir(exe, env({{"XDG_DATA_HOME", "relative"}, {"HOME", (root_ / "h").string()}})),
      root_ / "h" / ".local" / "share" / "Corvane");
  EXPECT_EQ(choose_data_dir(exe, env({{"XDG_DATA_HOME", ""}, {"HOME", (root_ / "h").string()}})),
            root_ / "h" / ".local" / "share" / "Corvane");
  EXPECT_EQ(choose_data_dir(exe, env({{"TMPDIR", (root_ / "t").string()}})),
            root_ / "t" / "Corvane");
  EXPECT_EQ(choose_data_dir(exe, env({{"HOME", ""}, {"TMPDIR", (root_ / "t").string()}})),
            root_ / "t" / "Corvane");
}

TEST_F(DataDir, TemporaryFolderOnlyWhenItIsThisUsersAlone) {
  const auto exe = std::optional<fs::path>();
  const EnvReader tmp_only = env({{"TMPDIR", (root_ / "t").string()}});
  const fs::path own = choose_data_dir(exe, tmp_only);
  ASSERT_EQ(own, root_ / "t" / "Corvane");
  // The mask keeps the nine permission bits, so the check is for mode 0700.
  EXPECT_EQ(fs::status(own).permissions() & fs::perms::all, fs::perms::owner_all);
  // A second call must accept the folder the first one made, or each start would get a new one.
  EXPECT_EQ(choose_data_dir(exe, tmp_only), own);

  // A folder that others can write (or that another user made) is passed over.
  fs::permissions(own, fs::perms::all);
  const fs::path fresh = choose_data_dir(exe, tmp_only);
  EXPECT_NE(fresh, own);
  EXPECT_EQ(fresh.parent_path(), root_ / "t");
  EXPECT_TRUE(fresh.filename().string().starts_with("Corvane-"));
  EXPECT_TRUE(fs::is_directory(fresh));
  EXPECT_EQ(fs::status(fresh).permissions() & fs::perms::all, fs::perms::owner_all);

  // So is a link in its place.
  fs::remove(own);
  // The link leads to a folder that is itself owner-only, so the link alone must be the reason to
  // pass it over.
  fs::create_directory_symlink(fresh, own);
  EXPECT_NE(choose_data_dir(exe, tmp_only), own);
}

TEST_F(DataDir, UnwritableExecutableFolder) {
  // Nothing can be created under /proc, not even by root.
  fs::path d = choose_data_dir(fs::path("/proc/1/corvane"),
                               env({{"XDG_DATA_HOME", (root_ / "xdg").string()}}));
  EXPECT_EQ(d, root_ / "xdg" / "Corvane");
}

}  // namespace
}  // namespace corvane
