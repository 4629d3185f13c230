/*
 * Starts a child process with its standard output on a pipe and lets a thread turn that output
 * into lines. The test's thread waits for lines or for the exit, while the reader thread appends
 * lines and signals changed_; mutex_ guards what both touch. The process id and exit status stay
 * outside the lock, as the reader never uses them.
 */
#include "test_process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cstring>

extern char** environ;

namespace corvane::window_test {

// argv needs at least one element, and its first must be a path, since posix_spawn does not search
// PATH. Any failure returns before pid_ is set, so started() stays false.
TestProcess::TestProcess(const std::vector<std::string>& argv,
                         const std::map<std::string, std::string>& env) {
  std::map<std::string, std::string> all;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    auto eq = kv.find('=');
    if (eq != std::string::npos) all[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  // Applied after the inherited variables, so the caller's values win for equal names.
  for (const auto& [k, v] : env) all[k] = v;
  std::vector<std::string> env_text;
  for (const auto& [k, v] : all) env_text.push_back(k + "=" + v);
  std::vector<char*> envp, args;
  // Pointers are taken only once env_text is complete; a later push_back could move the strings
  // and leave them dangling.
  for (auto& s : env_text) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_copy = argv;
  for (auto& s : argv_copy) args.push_back(s.data());
  args.push_back(nullptr);

  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  pid_t pid;
  int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent must give up its write end, or the reader would never see the end of the output.
  close(out[1]);
  if (rc != 0) {
    close(out[0]);
    return;
  }
  pid_ = pid;
  reader_ = std::thread([this, fd = out[0]] { read_loop(fd); });
}

TestProcess::~TestProcess() {
  // Once wait_exit has reaped the child, its pid may belong to another process and must not be
  // signalled. Killing comes before the join because the reader runs until the pipe closes.
  if (pid_ > 0 && !reaped_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, &status_, 0);
  }
  if (reader_.joinable()) reader_.join();
}

void TestProcess::read_loop(int fd) {
  std::string partial;
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    partial.append(buf, static_cast<std::size_t>(n));
    // One read may hold several lines or part of one: "ab\ncd" yields "ab" and keeps "cd" for the
    // next read. A rest without a newline at the end of the output is not stored.
    for (std::size_t nl; (nl = partial.find('\n')) != std::string::npos;) {
      std::lock_guard lock(mutex_);
      lines_.push_back(partial.substr(0, nl));
      partial.erase(0, nl + 1);
      changed_.notify_all();
    }
  }
  close(fd);
  std::lock_guard lock(mutex_);
  eof_ = true;
  changed_.notify_all();
}

std::optional<std::string> TestProcess::wait_line(const std::string& prefix,
                                                  std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  std::optional<std::string> found;
  // Searches from the first line each time, so output from before the call counts and repeated
  // calls find the same line. Lines are checked before eof_, so a match in the last output is
  // still found; without one, the end of output cuts the wait short.
  changed_.wait_for(lock, timeout, [&] {
    for (const auto& l : lines_)
      if (l.starts_with(prefix)) {
        found = l.substr(prefix.size());
        return true;
      }
    return eof_;
  });
  return found;
}

bool TestProcess::saw_line(const std::string& prefix) {
  std::lock_guard lock(mutex_);
  for (const auto& l : lines_)
    if (l.starts_with(prefix)) return true;
  return false;
}

std::vector<std::string> TestProcess::lines() {
  std::lock_guard lock(mutex_);
  return lines_;
}

std::optional<int> TestProcess::wait_exit(std::chrono::milliseconds timeout) {
  if (pid_ <= 0) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Polls every 20 ms. A zero timeout still checks once, and after reaping, later calls answer
  // from the stored status_.
  while (!reaped_) {
    pid_t r = waitpid(pid_, &status_, WNOHANG);
    if (r == pid_) {
      reaped_ = true;
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (WIFEXITED(status_)) return WEXITSTATUS(status_);
  return std::nullopt;
}

}  // namespace corvane::window_test
