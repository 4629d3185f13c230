/*
 * Checks load_config and save_config against a real folder, above all when something goes wrong.
 * Saving goes through corvane.json.tmp and a rename, so a failed step must leave either the old
 * settings or the new text on disk. Loading falls back to the default record for a missing or
 * invalid file and keeps the invalid one under another name.
 */
#include "main/settings_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace corvane {
namespace {

namespace fs = std::filesystem;

class SettingsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("corvane-settings-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The stream is a temporary that closes at the end of the statement, so the bytes are in the
  // file before the next call reads it.
  void write(const fs::path& p, std::string_view text) {
    std::ofstream(p, std::ios::binary) << text;
  }
  std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Bare file names, sorted because a directory iterator promises no order.
  std::vector<fs::path> files() {
    std::vector<fs::path> out;
    for (auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }

  fs::path dir_;
};

TEST_F(SettingsFile, MissingFileGivesDefaultAndWritesNothing) {
  EXPECT_EQ(load_config(dir_), Config{});
  EXPECT_TRUE(files().empty());
}

TEST_F(SettingsFile, SaveThenLoadOwnerOnly) {
  Config c{"Anna", std::string(64, 'e'), {}};
  save_config(dir_, c);
  EXPECT_EQ(load_config(dir_), c);
  // The sole file left, so the temporary one has been renamed away.
  EXPECT_EQ(files(), std::vector<fs::path>{"corvane.json"});
  struct stat st {};
  ASSERT_EQ(::stat((dir_ / "corvane.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(SettingsFile, WiderModeOfOldTemporaryFileIsNarrowed) {
  // Opening an existing file keeps its mode, as the mode given to open counts just on creation.
  // Without an explicit narrowing, 0644 would pass through the rename to the settings file.
  write(dir_ / "corvane.json.tmp", "old");
  ::chmod((dir_ / "corvane.json.tmp").c_str(), 0644);
  save_config(dir_, Config{});
  struct stat st {};
  ASSERT_EQ(::stat((dir_ / "corvane.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(read(dir_ / "corvane.json"),
            "{\n  \"name\": \"\",\n  \"secret_key\": \"\",\n  \"networks\": []\n}");
}

TEST_F(SettingsFile, InvalidFileIsSetAsideNotDestroyed) {
  // Name and key are readable here, but the null list makes the whole record invalid.
  const std::string broken = R"({"name":"Alt","secret_key":"k","networks":null})";
  write(dir_ / "corvane.json", broken);
  EXPECT_EQ(load_config(dir_), Config{});
  save_config(dir_, Config{"Neu", "", {}});
  auto names = files();
  // The second name is the file set aside. The test fixes no name for it, just that it sorts after
  // corvane.json and still holds the old bytes after a save.
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0], "corvane.json");
  EXPECT_EQ(read(dir_ / names[1]), broken);
  EXPECT_EQ(load_config(dir_).name, "Neu");
}

TEST_F(SettingsFile, UnwritableTemporaryFileKeepsOldFile) {
  save_config(dir_, Config{"Alt", "", {}});
  // A folder in the temporary file's place fails the write, for root too.
  fs::create_directories(dir_ / "corvane.json.tmp");
  // The call must return normally; the failure shows only in the old record still loading.
  save_config(dir_, Config{"Neu", "", {}});
  EXPECT_EQ(load_config(dir_).name, "Alt");
}

TEST_F(SettingsFile, FailedRenameLeavesTemporaryFile) {
  save_config(dir_, Config{"Alt", "", {}});
  // A folder in the file's place makes the rename fail.
  fs::remove(dir_ / "corvane.json");
  fs::create_directories(dir_ / "corvane.json" / "x");
  save_config(dir_, Config{"Neu", "", {}});
  // The new settings survive in the temporary file although they never reached their place.
  EXPECT_NE(read(dir_ / "corvane.json.tmp").find("Neu"), std::string::npos);
}

}  // namespace
}  // namespace corvane
