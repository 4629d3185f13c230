/*
 * Runs a command-line tool on POSIX and captures what it prints. run_captured() resolves the name
 * with find_tool(), makes a pipe for each output, spawns the tool, drains both pipes and then
 * waits for the exit status. That order matters: the parent must drop its write ends before
 * reading, or the pipes would not report their end, and must read before waiting, or a tool with
 * much output would block on a full pipe.
 */
#include "os/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string>
#include <vector>

#include "ambient_capability.h"
#include "base/utf8.h"
#include "os/system_error.h"

namespace corvane::os {

namespace {

// Tools are taken from the system's folders only, and start with a fixed environment: a program
// that runs with CAP_NET_ADMIN must not let the caller's PATH or LD_PRELOAD choose the code that
// inherits it.
constexpr std::array kToolFolders = {"/usr/sbin", "/usr/bin", "/sbin", "/bin"};
constexpr const char* kToolPath = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
constexpr const char* kToolLocale = "LC_ALL=C.UTF-8";

Result<std::string> find_tool(std::string_view program) {
  // An empty name would test the folder itself, which can pass X_OK, and a slash would let the
  // name lead out of the listed folders.
  if (program.empty() || program.find('/') != std::string_view::npos)
    return fail(system_error(ENOENT));
  for (const char* folder : kToolFolders) {
    std::string path = std::string(folder) + "/" + std::string(program);
    if (::access(path.c_str(), X_OK) == 0) return path;
  }
  return fail(system_error(ENOENT));
}

// Owns one descriptor; -1 means none. A move leaves -1 behind, so the descriptor is closed once.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

Result<std::pair<Fd, Fd>> make_pipe() {
  int fds[2];
  // O_CLOEXEC keeps these ends out of other programs started meanwhile; a stray copy of a write
  // end would hold drain() open.
  if (pipe2(fds, O_CLOEXEC) != 0) return fail(system_error(last_error()));
  return std::pair{Fd(fds[0]), Fd(fds[1])};
}

class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
};

// Reads both pipes until each reports its end.
Result<void> drain(int out_fd, int err_fd, std::string& out, std::string& err) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&out, &err};
  int open = 2;
  char buffer[4096];
  while (open > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return fail(system_error(last_error()));
    }
    for (int i = 0; i < 2; ++i) {
      // POLLHUP can arrive with data still buffered, so it leads to a read as well.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, std::size_t(n));
      } else if (n == 0 || errno != EINTR) {
        // poll() skips negative descriptors, so the finished pipe keeps its slot and the indexes
        // still match `sinks`.
        fds[i].fd = -1;
        --open;
      }
    }
  }
  return {};
}

}  // namespace

Result<ProcessOutput> run_captured(std::string_view program, std::span<const std::string> args) {
  auto path = find_tool(program);
  if (!path) return fail(std::move(path.error()));
  auto out_pipe = make_pipe();
  if (!out_pipe) return fail(std::move(out_pipe.error()));
  auto err_pipe = make_pipe();
  if (!err_pipe) return fail(std::move(err_pipe.error()));

  SpawnSetup setup;
  posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&setup.actions, out_pipe->second.get(), 1);
  posix_spawn_file_actions_adddup2(&setup.actions, err_pipe->second.get(), 2);
  // File actions run in the order added: the copies onto 1 and 2 are made first, then everything
  // from 3 up is closed, the original pipe ends included.
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&setup.attr, &none);
  // Ignored signals and a blocked mask would otherwise pass through exec to the tool.
  posix_spawnattr_setsigdefault(&setup.attr, &all);
  posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  const std::string name(program);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(name.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  char* envp[] = {const_cast<char*>(kToolPath), const_cast<char*>(kToolLocale), nullptr};

  posix::raise_net_admin_ambient();
  pid_t pid;
  int rc = posix_spawn(&pid, path->c_str(), &setup.actions, &setup.attr, argv.data(), envp);
  out_pipe->second.reset();
  err_pipe->second.reset();
  // posix_spawn returns its error code instead of setting errno.
  if (rc != 0) return fail(system_error(ErrorCode(rc)));

  ProcessOutput result;
  auto drained = drain(out_pipe->first.get(), err_pipe->first.get(), result.out, result.err);
  // Closing our ends lets a tool that still writes end instead of blocking the wait below.
  out_pipe->first.reset();
  err_pipe->first.reset();
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return fail(system_error(last_error()));
  }
  // Checked only after waitpid(), so that a failed read leaves no zombie behind.
  if (!drained) return fail(std::move(drained.error()));
  // Exit 2 gives 2; an end by signal 9 gives 128 + 9 = 137.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

std::string_view tool_message(const ProcessOutput& output) {
  // Output of white space alone counts as empty. The view points into `output`, which must outlive
  // it.
  return utf8::trim_white_space(output.out).empty() ? output.err : output.out;
}

}  // namespace corvane::os
