#include "shell/clipboard_handover.h"

#include <fcntl.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <spawn.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <string>

extern char** environ;

namespace corvane::shell {

namespace {

constexpr int kReadyTimeoutMs = 2000;

std::filesystem::path keeper_program() {
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  const auto dir = self.parent_path();
  for (const auto& candidate : {dir / "corvane-clipboard",
                                dir.parent_path() / "libexec" / "corvane" / "corvane-clipboard"}) {
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

bool holds_clipboard() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return false;
  // A window of this process; an owner of another process shows as none.
  return gdk_selection_owner_get_for_display(display, GDK_SELECTION_CLIPBOARD) != nullptr;
}

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

}  // namespace

void hand_clipboard_over(std::string_view text) {
  if (text.empty() || !holds_clipboard()) return;
  const auto program = keeper_program();
  if (program.empty()) return;
  std::array<int, 2> in{}, out{};
  if (::pipe2(in.data(), O_CLOEXEC) != 0) return;
  Fd in_read(in[0]), in_write(in[1]);
  if (::pipe2(out.data(), O_CLOEXEC) != 0) return;
  Fd out_read(out[0]), out_write(out[1]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_read.get(), STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out_write.get(), STDOUT_FILENO);
  // It outlives this process: it holds no output that somebody waits to see closed, and no folder.
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&actions, "/");
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Its own session: it outlives this process and the terminal that started it.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  const std::string path = program.string();
  char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, path.c_str(), &actions, &attributes, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) return;
  in_read.reset();
  out_write.reset();

  for (std::size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(in_write.get(), text.data() + done, text.size() - done);
    if (n <= 0) return;
    done += std::size_t(n);
  }
  in_write.reset();
  // Until the helper holds the selection, so that no paste in between finds the clipboard empty.
  pollfd ready{out_read.get(), POLLIN, 0};
  (void)::poll(&ready, 1, kReadyTimeoutMs);
}

}  // namespace corvane::shell
