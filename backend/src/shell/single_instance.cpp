/*
 * Lets one process per identifier run and passes later starts to it. acquire tries a file lock:
 * the holder binds a Unix socket next to it, while any other process connects there, sends its
 * arguments and working folder as JSON and waits for the connection to close. serve attaches the
 * listener to a main context, where on_listen accepts connections and on_readable collects the
 * bytes until end of stream, decodes them and calls the handler. The lock lasts as long as its
 * descriptor is open, so a crash frees it too.
 */
#include "shell/single_instance.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>

namespace corvane::shell {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A handover is a few arguments; anything larger is not one of ours.
constexpr std::size_t kMaxHandover = 64 * 1024;
// The first instance may sit between taking the lock and listening.
constexpr auto kConnectPatience = 2s;
// Bounds the wait for the running instance's main loop to read the message and close.
constexpr auto kAckPatience = 2s;

// Reads errno, so it must be called before anything else that may change it, such as close.
Error sys_error(const std::string& what) {
  return Error(what + ": " + std::strerror(errno));
}

// The path needs room for its closing NUL: with the 108 bytes Linux gives sun_path, 107 is the
// longest that passes.
Result<sockaddr_un> unix_address(const fs::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string p = path.string();
  if (p.size() >= sizeof addr.sun_path) return fail("socket path too long: " + p);
  std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
  return addr;
}

// Connects to the running instance and hands `text` over; waits for it to close the connection.
Result<void> hand_over(const fs::path& socket_path, const std::string& text) {
  auto addr = unix_address(socket_path);
  if (!addr) return fail(std::move(addr.error()));
  const auto deadline = std::chrono::steady_clock::now() + kConnectPatience;
  int fd = -1;
  // Each attempt takes a new socket, since one whose connect failed is not reliably reusable. With
  // 20 ms between attempts, the 2 s allow about 100 of them.
  for (;;) {
    fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail(sys_error("socket"));
    if (connect(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) == 0) break;
    Error e = sys_error("connect " + socket_path.string());
    close(fd);
    if (std::chrono::steady_clock::now() >= deadline) return fail(std::move(e));
    std::this_thread::sleep_for(20ms);
  }
  // From here every return closes the socket; the failing attempts above close theirs themselves.
  std::unique_ptr<int, void (*)(int*)> guard(&fd, [](int* f) { close(*f); });
  for (std::size_t sent = 0; sent < text.size();) {
    // MSG_NOSIGNAL turns a vanished peer into an error instead of a fatal SIGPIPE. A call may take
    // only part of the text, hence the loop.
    ssize_t n = send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(sys_error("send"));
    }
    sent += static_cast<std::size_t>(n);
  }
  // Closing the sending side marks the end of the message: the receiver decodes only when recv
  // returns 0.
  shutdown(fd, SHUT_WR);
  pollfd p{fd, POLLIN, 0};
  const int ms = static_cast<int>(std::chrono::milliseconds(kAckPatience).count());
  // No bytes are sent back; the other side's close makes the descriptor readable, and that is the
  // confirmation.
  if (poll(&p, 1, ms) <= 0) return fail("the running instance did not confirm the handover");
  return {};
}

}  // namespace

std::string encode_handover(const Handover& h) {
  nlohmann::json j = {{"args", h.args}, {"cwd", h.cwd}};
  // Arguments may hold bytes that are not UTF-8. They are replaced, where the default handler
  // would throw.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Types are checked before each value is taken, so malformed text gives an error and not an
// exception.
Result<Handover> decode_handover(std::string_view text) {
  nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return fail("handover is not a JSON object");
  auto args = j.find("args");
  auto cwd = j.find("cwd");
  if (args == j.end() || !args->is_array() || cwd == j.end() || !cwd->is_string())
    return fail("handover lacks args or cwd");
  Handover h;
  for (const auto& a : *args) {
    if (!a.is_string()) return fail("handover argument is not a text");
    h.args.push_back(a.get<std::string>());
  }
  h.cwd = cwd->get<std::string>();
  return h;
}

Result<fs::path> single_instance_folder(const std::string& identifier) {
  // A relative XDG_RUNTIME_DIR is ignored like an unset one, and the folder under the temporary
  // directory is used.
  if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && run[0] == '/') return fs::path(run);
  fs::path dir = fs::path(g_get_tmp_dir()) / (identifier + "-" + std::to_string(getuid()));
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return fail(sys_error("mkdir " + dir.string()));
  struct stat st {};
  // lstat looks at a symbolic link itself, so a link in place of the folder fails the directory
  // test below.
  if (lstat(dir.c_str(), &st) != 0) return fail(sys_error("lstat " + dir.string()));
  // Another user could have made the folder first to catch our handovers.
  if (!S_ISDIR(st.st_mode) || st.st_uid != getuid() || (st.st_mode & 077) != 0)
    return fail(dir.string() + " is not a private folder of this user");
  return dir;
}

struct SingleInstance::Server {
  GMainContext* context = nullptr;
  OnHandover on_handover;
  GSource* listen_source = nullptr;
  struct Connection {
    GSource* source = nullptr;
    std::string data;
  };
  std::map<int, Connection> connections;  // by fd; touched on the main loop only

  // The sources carry a raw pointer to this object, so they are destroyed before it goes;
  // otherwise the loop could call into freed memory.
  ~Server() {
    if (listen_source) {
      g_source_destroy(listen_source);
      g_source_unref(listen_source);
    }
    for (auto& [fd, c] : connections) {
      g_source_destroy(c.source);
      g_source_unref(c.source);
      close(fd);
    }
  }

  // The descriptor must be in the map. The source goes before the close, so the loop does not
  // watch a closed number, and references to the entry are dead afterwards.
  void drop(int fd) {
    auto it = connections.find(fd);
    g_source_destroy(it->second.source);
    g_source_unref(it->second.source);
    close(fd);
    connections.erase(it);
  }

  static gboolean on_listen(gint fd, GIOCondition, gpointer self) {
    auto* s = static_cast<Server*>(self);
    for (;;) {
      // The listener does not block, so one wake-up takes all waiting connections and the loop
      // ends when accept4 fails.
      int c = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (c < 0) break;
      ucred cred{};
      socklen_t len = sizeof cred;
      // The kernel reports the peer's user id; connections of other users are closed unread.
      if (getsockopt(c, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != getuid()) {
        close(c);
        continue;
      }
      GSource* src = g_unix_fd_source_new(c, G_IO_IN);
      g_source_set_callback(src, G_SOURCE_FUNC(+on_readable), s, nullptr);
      g_source_attach(src, s->context);
      s->connections[c] = Connection{src, {}};
    }
    return G_SOURCE_CONTINUE;
  }

  static gboolean on_readable(gint fd, GIOCondition, gpointer self) {
    auto* s = static_cast<Server*>(self);
    auto& conn = s->connections.at(fd);
    char buf[4096];
    for (;;) {
      ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n > 0) {
        conn.data.append(buf, static_cast<std::size_t>(n));
        // Tested after appending, so the data can reach 65536 + 4096 = 69632 bytes at most before
        // the connection is dropped undecoded.
        if (conn.data.size() > kMaxHandover) break;
        continue;
      }
      // Nothing more to read for now; the bytes so far stay in the connection until the next
      // wake-up.
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) return G_SOURCE_CONTINUE;
      if (n == 0) {
        auto h = decode_handover(conn.data);
        // Dropped before the handler runs, so the waiting process gets its confirmation without
        // depending on how long the handler takes. conn must not be used after this.
        s->drop(fd);
        if (h) s->on_handover(std::move(*h));
        return G_SOURCE_REMOVE;
      }
      break;
    }
    s->drop(fd);
    return G_SOURCE_REMOVE;
  }
};

Result<SingleInstance> SingleInstance::acquire(const fs::path& folder,
                                               const std::string& identifier,
                                               const Handover& self) {
  SingleInstance si;
  const fs::path lock_path = folder / (identifier + ".lock");
  si.socket_path_ = folder / (identifier + ".sock");
  // O_CLOEXEC matters for the lock: a child program that inherited the descriptor would keep it
  // held after this process ends.
  int fd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fail(sys_error("open " + lock_path.string()));
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Kept because close may overwrite errno, which sys_error needs below.
    int err = errno;
    close(fd);
    if (err != EWOULDBLOCK) {
      errno = err;
      return fail(sys_error("flock " + lock_path.string()));
    }
    if (auto h = hand_over(si.socket_path_, encode_handover(self)); !h)
      return fail(std::move(h.error()).context("handing the start to the running instance"));
    return si;
  }
  // Stored at once, so that each failing return below releases the lock through the destructor.
  si.lock_fd_ = fd;

  // Holding the lock, any socket file left is a crashed instance's.
  unlink(si.socket_path_.c_str());
  auto addr = unix_address(si.socket_path_);
  if (!addr) return fail(std::move(addr.error()));
  // Must not block, because on_listen calls accept4 until it fails.
  si.listen_fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (si.listen_fd_ < 0) return fail(sys_error("socket"));
  if (bind(si.listen_fd_, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0)
    return fail(sys_error("bind " + si.socket_path_.string()));
  if (listen(si.listen_fd_, 8) != 0) return fail(sys_error("listen"));
  return si;
}

// The source is left with -1 for both descriptors, so its destructor neither closes them nor
// removes the socket file.
SingleInstance::SingleInstance(SingleInstance&& o) noexcept
    : lock_fd_(std::exchange(o.lock_fd_, -1)),
      listen_fd_(std::exchange(o.listen_fd_, -1)),
      socket_path_(std::move(o.socket_path_)),
      server_(std::move(o.server_)) {}

// The server goes first, as its source watches listen_fd_. The socket file is removed while the
// lock is still held, so a successor's new file cannot be deleted by mistake.
SingleInstance::~SingleInstance() {
  server_.reset();
  if (listen_fd_ >= 0) {
    close(listen_fd_);
    unlink(socket_path_.c_str());
  }
  if (lock_fd_ >= 0) close(lock_fd_);
}

void SingleInstance::serve(GMainContext* context, OnHandover on_handover) {
  // A repeated call changes nothing; the first handler stays.
  if (!is_primary() || server_) return;
  server_ = std::make_unique<Server>();
  server_->context = context;
  server_->on_handover = std::move(on_handover);
  server_->listen_source = g_unix_fd_source_new(listen_fd_, G_IO_IN);
  // The raw pointer survives a move of the SingleInstance, because only the unique_ptr changes
  // hands and the Server stays in place.
  g_source_set_callback(server_->listen_source, G_SOURCE_FUNC(+Server::on_listen), server_.get(),
                        nullptr);
  g_source_attach(server_->listen_source, context);
}

}  // namespace corvane::shell
