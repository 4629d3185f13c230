// The runner: quoting, captured output, the "{} meldet: {}" error.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "os/win32/run_hidden_win32.h"
#include "test_paths.h"

namespace corvane::win32 {
namespace {

// A string and not a path, because the error text begins with the program exactly as it was
// passed, and the tests compare against it.
std::string helper() {
  return (corvane::testing::exe_dir() / "echo_args_helper.exe").string();
}

Result<void> run_helper(std::vector<std::string> args) {
  return run_hidden(helper(), args);
}

// Text on both streams must not turn a zero exit code into an error.
TEST(RunHidden, ExitZeroIsSuccess) {
  auto r = run_helper({"0", "ignored output", "ignored error"});
  EXPECT_TRUE(r) << r.error().to_string();
}

// Each case has its own non-zero exit code, and none of the codes appears in the expected text.
// Standard error is left out as well: with only "error text" there, the message ends right after
// the template's blank.
TEST(RunHidden, NonZeroExitReportsTrimmedStandardOutput) {
  // In the last case the helper turns \xff into one byte that is never valid in UTF-8; it comes
  // back as the three bytes EF BF BD, the replacement character. The expected literal is split
  // before "b" because a hex escape would take that letter as another digit.
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string want_tail;
  } cases[] = {
      {"message with surrounding white space",
       {"1", "\\r\\n  Das Element wurde nicht gefunden.\\r\\n\\r\\n", "ignored"},
       " meldet: Das Element wurde nicht gefunden."},
      {"only standard error: the text ends after the template's blank",
       {"2", "", "error text"},
       " meldet: "},
      {"invalid UTF-8 is replaced",
       {"3", "a\\xffb", ""},
       " meldet: a\xEF\xBF\xBD"
       "b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = run_helper(c.args);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), helper() + c.want_tail);
    // The tool's own words are the whole error; no system call failed, so there is no cause to
    // attach.
    EXPECT_TRUE(r.error().causes().empty());
  }
}

// Success returns no output, so the helper exits with 7 to have its standard output come back
// inside the error text.
TEST(RunHidden, ArgumentsArriveAsGivenAndStandardInputIsEmpty) {
  std::vector<std::string> args = {
      "7",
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
  ASSERT_FALSE(r);
  std::string want = helper() + " meldet: ";
  for (std::size_t i = 3; i < args.size(); ++i) want += "[" + args[i] + "]\n";
  // The helper ends this line with a line feed, which trimming removes; line feeds further inside,
  // such as the one in "two\nlines", stay.
  want += "stdin=0";
  EXPECT_EQ(r.error().to_string(), want);
}

// The program never starts, so the text carries the system's code 2, "file not found", instead of
// an exit report.
TEST(RunHidden, MissingProgramIsTheSystemError) {
  auto r = run_hidden("corvane-no-such-tool", std::vector<std::string>{});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().to_string().find("(os error 2)"), std::string::npos) << r.error().to_string();
}

// A bare name is enough for a system tool. The command prints nothing, so the message stops after
// the blank, and the exit code 4 is not mentioned.
TEST(RunHidden, FindsSystemToolsWithoutAWindow) {
  // cmd lives in the system folder; under Wine it runs like on Windows.
  auto r = run_hidden("cmd", std::vector<std::string>{"/c", "exit 4"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "cmd meldet: ");
}

// A blank or a quote, or an empty argument, brings on the quotes; a backslash alone does not, so
// no\quote passes unchanged while a b becomes "a b".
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
  for (const auto& c : cases) {
    EXPECT_EQ(build_command_line(L"netsh", c.args), c.want);
  }
}

// One replacement stands for each longest piece that could have begun a valid character. E2 82 is
// a proper start cut short and gives one; C0 can start nothing and AF is a stray continuation, so
// they give two. ED may not be followed by A0, so the surrogate falls into three. Valid text after
// a bad piece is kept, as the "x" shows.
TEST(Utf8Lossy, ReplacesEachInvalidSequence) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"plain", "plain"},
      {"\xC3\xA4", "\xC3\xA4"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xE2\x82", "\xEF\xBF\xBD"},                              // cut short at the end
      {"\xE2\x82x", "\xEF\xBF\xBDx"},
      {"\x80", "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_lossy(c.in), c.want);
}

}  // namespace
}  // namespace corvane::win32
