// The data folder on Windows: beside the executable, else under LOCALAPPDATA as it stands, else
// in the user's temporary folder.
#include <windows.h>

#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include "main/data_dir.h"
#include "os/win32/wide_text_win32.h"
#include "test_paths.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

EnvReader env(std::map<std::string, std::string> vars) {
  return [vars](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

TEST(DataDirWin32, BesideTheExecutableWhenWritable) {
  testing::TempDir dir;
  const fs::path d = choose_data_dir(dir.path() / "corvane.exe", env({}));
  EXPECT_EQ(d, dir.path() / "Corvane-Daten");
  EXPECT_TRUE(fs::is_directory(d));
  EXPECT_FALSE(fs::exists(d / ".probe"));
}

TEST(DataDirWin32, FallbackFolders) {
  testing::TempDir dir;
  std::ofstream(dir.path() / "Corvane-Daten") << "a file in the way";
  const fs::path exe = dir.path() / "corvane.exe";
  // Non-ASCII text in the variable is UTF-8 and must reach the file system as such.
  const std::string local = os::win32::to_utf8((dir.path() / L"Lokal-\u00FC").wstring());
  const fs::path under_local = choose_data_dir(exe, env({{"LOCALAPPDATA", local}}));
  EXPECT_EQ(under_local, dir.path() / L"Lokal-\u00FC" / "Corvane");
  EXPECT_TRUE(fs::is_directory(under_local));

  wchar_t temp[MAX_PATH + 1];
  const DWORD n = GetTempPathW(MAX_PATH + 1, temp);
  EXPECT_EQ(choose_data_dir(exe, env({})), fs::path(std::wstring(temp, n)) / "Corvane");

  // An empty value is taken as it stands: relative to the working folder.
  EXPECT_EQ(choose_data_dir(exe, env({{"LOCALAPPDATA", ""}})), fs::path("Corvane"));
  std::error_code ec;
  fs::remove(fs::current_path() / "Corvane", ec);
}

TEST(DataDirWin32, TheProcessReadsItsWideEnvironment) {
  SetEnvironmentVariableW(L"CORVANE_TEST_WIDE", L"Gr\u00FC\u00DFe");
  EXPECT_EQ(read_env("CORVANE_TEST_WIDE"),
            "Gr\xC3\xBC\xC3\x9F"
            "e");
  SetEnvironmentVariableW(L"CORVANE_TEST_WIDE", nullptr);
  EXPECT_EQ(read_env("CORVANE_TEST_WIDE"), std::nullopt);
  const auto exe = executable_path();
  ASSERT_TRUE(exe);
  EXPECT_EQ(exe->filename(), "main_win32_test.exe");
}

}  // namespace
}  // namespace corvane
