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
    root_ = fs::temp_directory_path() /
            ("corvane-datadir-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "bin");
  }
  void TearDown() override { fs::remove_all(root_); }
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
  EXPECT_TRUE(fs::is_directory(d));
}

TEST_F(DataDir, BaseFolderOrder) {
  auto exe = std::optional<fs::path>();
  EXPECT_EQ(choose_data_dir(exe, env({{"XDG_DATA_HOME", (root_ / "x").string()},
                                      {"HOME", (root_ / "h").string()}})),
            root_ / "x" / "Corvane");
  EXPECT_EQ(
      choose_data_dir(exe, env({{"XDG_DATA_HOME", "relative"}, {"HOME", (root_ / "h").string()}})),
      root_ / "h" / ".local" / "share" / "Corvane");
  EXPECT_EQ(choose_data_dir(exe, env({{"XDG_DATA_HOME", ""}, {"HOME", (root_ / "h").string()}})),
            root_ / "h" / ".local" / "share" / "Corvane");
  const fs::path tmp = fs::temp_directory_path() / "Corvane";
  const bool existed = fs::exists(tmp);
  EXPECT_EQ(choose_data_dir(exe, env({})), tmp);
  if (!existed) fs::remove(tmp);
}

TEST_F(DataDir, UnwritableExecutableFolder) {
  // Nothing can be created under /proc, not even by root.
  fs::path d = choose_data_dir(fs::path("/proc/1/corvane"),
                               env({{"XDG_DATA_HOME", (root_ / "xdg").string()}}));
  EXPECT_EQ(d, root_ / "xdg" / "Corvane");
}

}  // namespace
}  // namespace corvane
