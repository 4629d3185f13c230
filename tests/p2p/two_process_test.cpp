// Two endpoints in two processes: the child dials the parent by id, talks on a
// stream and with datagrams, then vanishes without a word (SIGKILL). The parent
// runs with the default timeouts and must notice within 15 s.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <asio/experimental/awaitable_operators.hpp>

#include "p2p_harness.h"

namespace corvane::p2p::test {
namespace {

using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;

// Ends and reaps a forked child whatever way the test leaves.
struct Reap {
  pid_t pid;
  ~Reap() {
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
};

// The child's whole life; its exit code tells the step that failed.
[[noreturn]] void child_main(const SecretKey& key, const EndpointId& parent, int port_fd) {
  std::uint16_t port = 0;
  if (::read(port_fd, &port, sizeof port) != sizeof port) ::_exit(10);
  Runtime rt;
  Side me;
  me.key = key;
  auto e = Endpoint::bind(rt.ex(), me.key, {}, me.lookup, {kCtrl, kMesh}, BindOptions{});
  if (!e) ::_exit(11);
  me.lookup->add(parent, "127.0.0.1:" + std::to_string(port));
  int code = rt.run([&]() -> task<int> {
    auto c = co_await e->connect(parent, kCtrl);
    if (!c) co_return 12;
    if (c->remote_id() != parent) co_return 13;
    auto bi = co_await c->open_bi();
    if (!bi) co_return 14;
    std::uint8_t hello[5] = {'h', 'e', 'l', 'l', 'o'};
    if (!co_await bi->send.write_all(hello)) co_return 15;
    std::uint8_t reply[5];
    if (!co_await bi->recv.read_exact(reply)) co_return 16;
    // Datagrams may be lost: keep sending until the parent stops listening.
    for (int i = 0; i < 200; ++i) {
      std::uint8_t d[3] = {'d', 'g', 'm'};
      (void)c->send_datagram(d);
      co_await sleep_for(20ms);
    }
    co_return 0;
  }());
  ::_exit(code);
}

TEST(TwoProcesses, DialStreamDatagramAndVanishedPeer) {
  SecretKey child_key = SecretKey::generate();
  SecretKey parent_key = SecretKey::generate();
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  pid_t pid = ::fork();  // before any thread of this test exists
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(fds[1]);
    child_main(child_key, parent_key.public_id(), fds[0]);
  }
  ::close(fds[0]);
  Reap reap{pid};

  Runtime rt;
  Side parent;
  parent.key = parent_key;
  auto e = Endpoint::bind(rt.ex(), parent.key, {}, parent.lookup, {kCtrl, kMesh}, BindOptions{});
  ASSERT_TRUE(e) << e.error().to_string();
  parent.ep.emplace(std::move(*e));
  std::string addr = parent.ep->local_address();
  std::uint16_t port = static_cast<std::uint16_t>(std::stoi(addr.substr(addr.rfind(':') + 1)));
  ASSERT_EQ(::write(fds[1], &port, sizeof port), static_cast<ssize_t>(sizeof port));
  ::close(fds[1]);

  auto conn = rt.run([&]() -> task<Result<Connection>> {
    auto inc = co_await parent.ep->accept();
    if (!inc) co_return fail("no attempt");
    co_return co_await inc->accept();
  }());
  ASSERT_TRUE(conn) << conn.error().to_string();
  EXPECT_EQ(conn->remote_id(), child_key.public_id());
  EXPECT_EQ(conn->alpn(), kCtrl);

  auto talked = rt.run([&]() -> task<Result<void>> {
    auto bi = co_await conn->accept_bi();
    if (!bi) co_return fail(std::move(bi.error()));
    std::uint8_t hello[5];
    if (auto r = co_await bi->recv.read_exact(hello); !r) co_return r;
    if (std::string(hello, hello + 5) != "hello") co_return fail("wrong greeting");
    if (auto r = co_await bi->send.write_all(hello); !r) co_return r;
    auto d = co_await conn->read_datagram();
    if (!d) co_return fail(std::move(d.error()));
    if (d->size() != 3 || (*d)[0] != 'd') co_return fail("wrong datagram");
    co_return Result<void>{};
  }());
  ASSERT_TRUE(talked) << talked.error().to_string();

  ::kill(pid, SIGKILL);
  auto killed = std::chrono::steady_clock::now();
  CloseInfo info = rt.run(conn->closed(), 20s);
  auto noticed = std::chrono::steady_clock::now() - killed;
  EXPECT_FALSE(info.application);
  EXPECT_LE(noticed, 15500ms) << "a vanished peer must be noticed within 15 s";
  rt.run(parent.ep->close());
}

// The child hosts and is killed; the parent binds the same identity on the same
// port, as a restarted program would. The stale connection learns of it from
// the first packet it sends (a stateless reset), not after the idle timeout.
[[noreturn]] void host_main(const SecretKey& key, int port_fd) {
  Runtime rt;
  Side me;
  me.key = key;
  BindOptions o;
  o.bind_address = "127.0.0.1:0";
  auto e = Endpoint::bind(rt.ex(), me.key, {}, me.lookup, {kCtrl, kMesh}, o);
  if (!e) ::_exit(20);
  std::string addr = e->local_address();
  auto port = static_cast<std::uint16_t>(std::stoi(addr.substr(addr.rfind(':') + 1)));
  if (::write(port_fd, &port, sizeof port) != sizeof port) ::_exit(21);
  int code = rt.run(
      [&]() -> task<int> {
        auto inc = co_await e->accept();
        if (!inc) co_return 22;
        auto c = co_await inc->accept();
        if (!c) co_return 23;
        co_await sleep_for(60s);
        co_return 0;
      }(),
      90s);
  ::_exit(code);
}

TEST(TwoProcesses, RestartedPeerEndsTheStaleConnectionAtOnce) {
  SecretKey host_key = SecretKey::generate();
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(fds[0]);
    host_main(host_key, fds[1]);
  }
  ::close(fds[1]);
  Reap reap{pid};
  std::uint16_t port = 0;
  ASSERT_EQ(::read(fds[0], &port, sizeof port), static_cast<ssize_t>(sizeof port));
  ::close(fds[0]);
  std::string host_addr = "127.0.0.1:" + std::to_string(port);

  Runtime rt;
  Side member;
  bind_side(rt, member, {kCtrl});
  member.lookup->add(host_key.public_id(), host_addr);
  auto conn = rt.run(member.ep->connect(host_key.public_id(), kCtrl));
  ASSERT_TRUE(conn) << conn.error().to_string();

  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  reap.pid = 0;
  Side restarted;
  restarted.key = host_key;
  BindOptions same;
  same.bind_address = host_addr;
  bind_side(rt, restarted, {kCtrl}, same);

  auto sent = std::chrono::steady_clock::now();
  std::uint8_t poke[100] = {};
  ASSERT_TRUE(conn->send_datagram(poke));
  CloseInfo info = rt.run(conn->closed(), 20s);
  EXPECT_FALSE(info.application);
  EXPECT_LT(std::chrono::steady_clock::now() - sent, 3s);
  // The restarted endpoint serves new dials.
  auto accept_one = [&]() -> task<Result<Connection>> {  // named: it outlives the statement
    auto inc = co_await restarted.ep->accept();
    if (!inc) co_return fail("no attempt");
    co_return co_await inc->accept();
  };
  auto accepted = rt.start(accept_one());
  auto again = rt.run(member.ep->connect(host_key.public_id(), kCtrl));
  EXPECT_TRUE(again) << again.error().to_string();
  ASSERT_EQ(accepted.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(accepted.get());
  rt.run(restarted.ep->close());
  rt.run(member.ep->close());
}

}  // namespace
}  // namespace corvane::p2p::test
