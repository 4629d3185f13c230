// Running tools: quoting, the tool lookup, captured output, and the "{} meldet: {}" error.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "os/run_hidden.h"
#include "os/win32/process_win32.h"
#include "test_paths.h"

namespace corvane::os {
namespace {

std::filesystem::path helper() {
  return corvane::testing::exe_dir() / "echo_args_helper.exe";
}

Result<ProcessOutput> run_helper(const std::vector<std::string>& args) {
  return win32::run_captured_at(helper(), "echo_args_helper", args);
}

TEST(RunCaptured, BothStreamsAndTheExitCode) {
  auto r = run_helper({"7", "to stdout\\r\\n", "to stderr"});
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->exit_code, 7);
  EXPECT_EQ(r->out, "to stdout\r\n");
  EXPECT_EQ(r->err, "to stderr");
}

TEST(RunCaptured, ArgumentsArriveAsGivenAndStandardInputIsEmpty) {
  std::vector<std::string> args = {
      "0",
      "",
      "",
      "plain",
      "with space",
      "",
      "quote\"inside",
      "trailing backslash\\",
      "back\\\\slashes\\\"quote",
      "Gr\xC3\xBC\xC3\x9F"
      "e \xE2\x80\x9EJa\xE2\x80\x9C",
      "two\nlines",
  };
  auto r = run_helper(args);
  ASSERT_TRUE(r) << r.error().to_string();
  std::string want;
  for (std::size_t i = 3; i < args.size(); ++i) want += "[" + args[i] + "]\n";
  want += "stdin=0\n";
  EXPECT_EQ(r->out, want);
}

TEST(BuildCommandLine, QuotesOnlyWhatNeedsIt) {
  struct Case {
    std::vector<std::string> args;
    std::wstring want;
  } cases[] = {
      {{"interface", "ipv4", "name=23"}, L"netsh interface ipv4 name=23"},
      {{""}, L"netsh \"\""},
      {{"a b"}, L"netsh \"a b\""},
      {{"x\\\"y"}, L"netsh \"x\\\\\\\"y\""},
      {{"end\\ x\\"}, L"netsh \"end\\ x\\\\\""},
      {{"no\\quote"}, L"netsh no\\quote"},
  };
  for (const auto& c : cases) EXPECT_EQ(win32::build_command_line(L"netsh", c.args), c.want);
}

TEST(FindTool, SystemFoldersOnly) {
  auto netsh = win32::find_tool("netsh");
  ASSERT_TRUE(netsh) << netsh.error().to_string();
  EXPECT_EQ(netsh->filename(), "netsh.exe");
  auto powershell = win32::find_tool("powershell");
  ASSERT_TRUE(powershell) << powershell.error().to_string();
  EXPECT_EQ(powershell->parent_path().filename(), "v1.0");

  for (const char* refused :
       {"corvane-no-such-tool", "..\\netsh", "C:\\windows\\system32\\netsh", ""}) {
    SCOPED_TRACE(refused);
    auto r = win32::find_tool(refused);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().to_string().find("(os error 2)"), std::string::npos);
  }
}

TEST(RunHidden, ReportsTheToolAndItsTrimmedStandardOutput) {
  // cmd from the system folder: its echo ends the line with CR LF and keeps the blank before "&".
  auto ok = run_hidden("cmd", std::vector<std::string>{"/c", "exit 0"});
  EXPECT_TRUE(ok) << ok.error().to_string();

  auto failed = run_hidden(
      "cmd", std::vector<std::string>{"/c", "echo   Das Element wurde nicht gefunden. & exit 1"});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_string(), "cmd meldet: Das Element wurde nicht gefunden.");

  auto missing = run_hidden("corvane-no-such-tool", std::vector<std::string>{});
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().to_string().find("(os error 2)"), std::string::npos);
}

}  // namespace
}  // namespace corvane::os
