/*
 * Runs real shell commands through run_hidden, which turns a failed run into an error text, and
 * run_captured, which hands back the exit code and both outputs. The cases pin down which output
 * ends up in the error, how arguments and environment reach the tool, and that large output is not
 * cut. The last test forks a child with reduced rights to see that a started tool can still use
 * the network capability.
 */
#include "os/run_hidden.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <linux/capability.h>

#include <gtest/gtest.h>

#include "os/process.h"

namespace corvane::os {
namespace {

Result<void> sh(const std::string& script) {
  const std::vector<std::string> args = {"-c", script};
  return run_hidden("sh", args);
}

TEST(RunHidden, ExitCodeAndStandardOutputMakeTheError) {
  struct Case {
    const char* name;
    std::string script;
    std::optional<std::string> error;  // none: success
  };
  // In the UTF-8 case printf emits the single byte 0xFF, which must come back as U+FFFD (EF BF
  // BD). The expected literal is split before "b", since a hex escape would otherwise take that
  // letter as another digit.
  const Case cases[] = {
      {"success discards the output", "echo fine; echo noise >&2", std::nullopt},
      {"output is trimmed", "printf '  \\n netsh said no \\t\\n'; exit 1",
       "sh meldet: netsh said no"},
      {"standard error stands in for empty output", "echo only-here >&2; exit 2",
       "sh meldet: only-here"},
      {"standard output wins over standard error", "echo out; echo err >&2; exit 2",
       "sh meldet: out"},
      {"nothing said at all", "exit 2", "sh meldet: "},
      {"invalid UTF-8 is replaced", "printf 'a\\377b'; exit 3",
       "sh meldet: a\xEF\xBF\xBD"
       "b"},
      {"standard input is empty", "read line; echo \"got:$line\"; exit 4", "sh meldet: got:"},
      {"a signal counts as failure", "echo before; kill -9 $$", "sh meldet: before"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = sh(c.script);
    if (!c.error) {
      EXPECT_TRUE(result) << result.error().to_string();
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().to_string(), *c.error);
    }
  }
}

TEST(RunHidden, MissingProgramGivesTheSystemError) {
  const std::vector<std::string> none;
  auto missing = run_hidden("corvane-no-such-tool", none);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "No such file or directory (os error 2)");
  // Only the system's folders are searched: no paths.
  auto path = run_hidden("/bin/true", none);
  ASSERT_FALSE(path);
}

TEST(RunCaptured, ArgumentsArePassedAsTheyAreAndBothOutputsCaptured) {
  // With sh -c the first word after the script becomes $0, so "zero" is missing from the output.
  // The rest would come out changed if another shell parsed them on the way.
  const std::vector<std::string> args = {
      "-c", "printf '%s|' \"$@\"; printf err >&2", "zero", "a b", "$HOME", "';x'"};
  auto out = run_captured("sh", args);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->exit_code, 0);
  EXPECT_EQ(out->out, "a b|$HOME|';x'|");
  EXPECT_EQ(out->err, "err");
}

TEST(RunCaptured, ToolsStartWithAFixedEnvironment) {
  ::setenv("LD_PRELOAD", "/nonexistent/evil.so", 1);
  // ${LD_PRELOAD-unset} prints "unset" only if the variable does not exist at all; an empty one
  // would print nothing.
  const std::vector<std::string> args = {"-c", "echo \"$PATH|${LD_PRELOAD-unset}\""};
  auto out = run_captured("sh", args);
  ::unsetenv("LD_PRELOAD");
  ASSERT_TRUE(out);
  EXPECT_EQ(out->out, "/usr/sbin:/usr/bin:/sbin:/bin|unset\n");
}

TEST(RunCaptured, OutputLargerThanAPipeIsReadWhole) {
  // 300000 bytes exceed the default Linux pipe buffer of 64 KiB. The script fills one output after
  // the other, so a caller that waits for exit before reading, or drains the outputs in the wrong
  // order, would hang.
  const std::vector<std::string> args = {
      "-c", "head -c 300000 /dev/zero | tr '\\0' a; head -c 300000 /dev/zero >&2"};
  auto out = run_captured("sh", args);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->out.size(), 300000u);
  EXPECT_EQ(out->err.size(), 300000u);
}

// A program that holds CAP_NET_ADMIN without being root (the file capability) passes it on to the
// tools it starts. The child below becomes such a process: uid nobody, CAP_NET_ADMIN permitted and
// effective, nothing inheritable or ambient. Bringing up lo in its own namespace needs the
// capability.
TEST(RunHidden, ToolsInheritNetAdminOfANonRootProcess) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make the unprivileged child";
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Done while still root, because a new network namespace needs CAP_SYS_ADMIN. From here on
    // each failing step has its own exit code, which the parent's last check prints.
    if (::unshare(CLONE_NEWNET) != 0) ::_exit(10);
    // Without this flag the kernel clears the permitted set when the uid changes away from 0, and
    // capset could not bring the capability back.
    if (::prctl(PR_SET_KEEPCAPS, 1) != 0) ::_exit(11);
    // Groups go first: once the uid is dropped, the process may no longer change them.
    if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) ::_exit(12);
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    // The uid change clears the effective set even with the flag above, so it is set again here.
    // The first element covers capabilities 0 to 31, and CAP_NET_ADMIN is 12.
    data[0].permitted = data[0].effective = 1u << CAP_NET_ADMIN;
    if (syscall(SYS_capset, &header, data) != 0) ::_exit(13);
    const std::vector<std::string> up = {"link", "set", "dev", "lo", "up"};
    ::_exit(run_hidden("ip", up) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace corvane::os
