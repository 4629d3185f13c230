// Two real endpoints on loopback.
#include "p2p/endpoint.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/ip/udp.hpp>

#include <numeric>

#include "p2p/quic/udp_address.h"
#include "p2p_harness.h"

namespace corvane::p2p::test {
namespace {

using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;

// Runs two endpoints, host and member, in one process and checks dialling, streams, datagrams,
// closing and cancellation between them over loopback. SetUp binds both and introduces them to
// each other; most tests then call connected, which starts accept_one on the host in the
// background, dials from the member and returns both ends. Test code blocks in rt.run for one task
// at a time, so whatever must happen at the same moment is launched with rt.start and collected
// through its future. Waits that could hang are mostly bounded, by wait_for on the future or by
// racing the task against sleep_for.
class EndpointTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bind_side(rt, host, {kCtrl, kMesh});
    bind_side(rt, member, {kCtrl, kMesh});
    introduce(host, member);
  }
  void TearDown() override {
    // An endpoint may be missing if SetUp failed early, and the host's may already have been
    // closed by the test itself, so close has to bear a second call.
    for (Side* s : {&host, &member}) {
      if (s->ep) rt.run(s->ep->close());
    }
  }

  // The host's next incoming attempt, completed.
  task<Result<Connection>> accept_one() {
    // An empty result means the endpoint closed while waiting; it is turned into an error so that
    // callers see one kind of failure.
    auto inc = co_await host.ep->accept();
    if (!inc) co_return fail("no incoming attempt");
    co_return co_await inc->accept();
  }

  // member dials host on `alpn`; both ends of the connection.
  std::pair<Connection, Connection> connected(const std::string& alpn = kMesh) {
    // The accept must be running before the dial, because rt.run blocks this thread until the dial
    // ends and the dial needs the host's answer.
    auto accepted = rt.start(accept_one());
    auto dialled = rt.run(member.ep->connect(host.ep->id(), alpn));
    EXPECT_EQ(accepted.wait_for(10s), std::future_status::ready);
    auto a = accepted.get();
    // There is no empty Connection to hand back, so after the error is recorded the process is
    // aborted.
    if (!dialled || !a) {
      ADD_FAILURE() << (dialled ? a.error().to_string() : dialled.error().to_string());
      std::abort();
    }
    return {std::move(*dialled), std::move(*a)};
  }

  // Declared before the two sides so that it is destroyed after them: their endpoints still have a
  // runtime while they go.
  Runtime rt;
  Side host, member;
};

TEST_F(EndpointTest, DialByIdAuthenticatesBothSides) {
  for (const auto& alpn : {kCtrl, kMesh}) {
    SCOPED_TRACE(alpn);
    auto [dialled, accepted] = connected(alpn);
    EXPECT_EQ(dialled.remote_id(), host.ep->id());
    EXPECT_EQ(accepted.remote_id(), member.ep->id());
    EXPECT_EQ(dialled.alpn(), alpn);
    EXPECT_EQ(accepted.alpn(), alpn);
    // Copies are handles to the same connection and compare equal, while the two ends of one
    // connection do not.
    Connection copy = accepted;
    EXPECT_TRUE(copy == accepted);
    EXPECT_FALSE(dialled == accepted);
    EXPECT_EQ(dialled.path().kind, PathKind::direct);
    EXPECT_GT(dialled.path().rtt.count(), 0);
    rt.run(host.ep->online());
  }
}

TEST_F(EndpointTest, DiallerRefusesAWrongId) {
  // A table entry that sends a dial for another id to the host.
  EndpointId other = SecretKey::generate().public_id();
  member.lookup->add(other, host.ep->local_address());
  auto accepted = rt.start(accept_one());
  auto r = rt.run(member.ep->connect(other, kMesh));
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().to_string().find("not the id dialled"), std::string::npos)
      << r.error().to_string();
  ASSERT_EQ(accepted.wait_for(15s), std::future_status::ready);
  EXPECT_FALSE(accepted.get()) << "the host must not get a connection";
  // A fresh dial with the right id shows that the failed attempt left both endpoints usable.
  // Several tests below end the same way.
  auto [d, a] = connected();
  EXPECT_EQ(a.remote_id(), member.ep->id());
}

TEST_F(EndpointTest, UnofferedProtocolNameFails) {
  auto r = rt.run(member.ep->connect(host.ep->id(), "corvane/other/1"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code(), Errc::refused);
  EXPECT_NE(r.error().to_string().find("protocol name"), std::string::npos)
      << r.error().to_string();
  // Refused at the door: the host's accept never sees it.
  auto next = rt.run([&]() -> task<bool> {
    // The || operator finishes with whichever side is first and cancels the other. Index 0 means
    // that accept returned, 1 that the time ran out with nothing to accept.
    auto v = co_await (host.ep->accept() || sleep_for(200ms));
    co_return v.index() == 0;
  }());
  EXPECT_FALSE(next);
  auto [d, a] = connected();
  EXPECT_EQ(a.alpn(), kMesh);
}

TEST_F(EndpointTest, DroppedAttemptRefusesTheDialler) {
  // The dial stays pending until the host accepts or drops the attempt, so it has to run in the
  // background.
  auto dial = rt.start(member.ep->connect(host.ep->id(), kCtrl));
  {
    auto inc = rt.run(host.ep->accept());
    ASSERT_TRUE(inc);
  }  // dropped unaccepted
  ASSERT_EQ(dial.wait_for(5s), std::future_status::ready) << "a refusal must be prompt";
  auto r = dial.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code(), Errc::refused) << r.error().to_string();
  auto [d, a] = connected();
  EXPECT_EQ(d.remote_id(), host.ep->id());
}

// Sends a four-byte length, highest byte first, and then the body: 1200 is 0x04b0 and goes out as
// 00 00 04 b0. The body is taken by value so that it lives in the coroutine frame across the
// suspended writes.
task<Result<void>> write_frame(SendStream& s, std::vector<std::uint8_t> body) {
  std::uint32_t n = static_cast<std::uint32_t>(body.size());
  std::uint8_t len[4] = {std::uint8_t(n >> 24), std::uint8_t(n >> 16), std::uint8_t(n >> 8),
                         std::uint8_t(n)};
  if (auto r = co_await s.write_all(len); !r) co_return r;
  co_return co_await s.write_all(body);
}

task<Result<std::vector<std::uint8_t>>> read_frame(RecvStream& s) {
  std::uint8_t len[4];
  if (auto r = co_await s.read_exact(len); !r) co_return fail(std::move(r.error()));
  // Each byte is widened before the shift. Left as int, a first byte of 0x80 or more would be
  // shifted into the sign bit.
  std::size_t n =
      std::size_t{len[0]} << 24 | std::size_t{len[1]} << 16 | std::size_t{len[2]} << 8 | len[3];
  std::vector<std::uint8_t> body(n);
  if (auto r = co_await s.read_exact(body); !r) co_return fail(std::move(r.error()));
  co_return body;
}

// i * 7 alone repeats every 256 bytes, so data shifted by whole blocks would look right. Adding i
// >> 9 changes the value every 512 bytes: with seed 1, byte 0 is 1 and byte 512 is 2.
std::vector<std::uint8_t> pattern(std::size_t n, std::uint8_t seed) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(seed + i * 7 + (i >> 9));
  return v;
}

TEST_F(EndpointTest, StreamCarriesFramesBothWays) {
  auto [d, a] = connected(kCtrl);
  // Sizes below, at and far above the flow-control windows.
  std::vector<std::size_t> sizes = {0, 1, 1200, 300 * 1024, 3 * 1024 * 1024};
  // Works in step with the client below: frame i is checked against seed i and answered with half
  // its size under seed i + 100, so 3 MiB brings back 1.5 MiB. The lambda has a name because the
  // coroutine uses its captures for as long as it runs.
  auto server = [&]() -> task<Result<void>> {
    auto bi = co_await a.accept_bi();
    if (!bi) co_return fail(std::move(bi.error()));
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      auto f = co_await read_frame(bi->recv);
      if (!f) co_return fail(std::move(f.error()));
      if (*f != pattern(sizes[i], std::uint8_t(i))) co_return fail("frame corrupted");
      if (auto r = co_await write_frame(bi->send, pattern(sizes[i] / 2, std::uint8_t(i + 100)));
          !r) {
        co_return r;
      }
    }
    // One byte more than was sent has to give end_of_stream. This proves both that the peer's
    // finish arrived and that no stray bytes followed the last frame.
    std::uint8_t extra[1];
    auto end = co_await bi->recv.read_exact(extra);
    if (end || end.error().code() != Errc::end_of_stream) co_return fail("expected end of stream");
    co_return co_await bi->send.finish();
  };
  auto served = rt.start(server());
  auto client = [&]() -> task<Result<void>> {
    auto bi = co_await d.open_bi();
    if (!bi) co_return fail(std::move(bi.error()));
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      if (auto r = co_await write_frame(bi->send, pattern(sizes[i], std::uint8_t(i))); !r) {
        co_return r;
      }
      auto f = co_await read_frame(bi->recv);
      if (!f) co_return fail(std::move(f.error()));
      if (*f != pattern(sizes[i] / 2, std::uint8_t(i + 100))) co_return fail("reply corrupted");
    }
    // The client must finish before it waits for the server's end, because the server finishes
    // only after seeing the client's. The other order would leave both waiting.
    if (auto r = co_await bi->send.finish(); !r) co_return r;
    std::uint8_t extra[1];
    auto end = co_await bi->recv.read_exact(extra);
    if (end || end.error().code() != Errc::end_of_stream) co_return fail("expected end of stream");
    co_return Result<void>{};
  };
  auto r = rt.run(client());
  EXPECT_TRUE(r) << r.error().to_string();
  ASSERT_EQ(served.wait_for(10s), std::future_status::ready);
  auto s = served.get();
  EXPECT_TRUE(s) << s.error().to_string();
}

TEST_F(EndpointTest, UnacceptedStreamsAreBounded) {
  auto [d, a] = connected();
  // The peer gets credit for 100 streams that we have not taken; the next waits.
  auto open_many = [&]() -> task<int> {
    // The result is the number of streams opened before one had to wait, or -1 if an open or a
    // write failed.
    int opened = 0;
    // One try more than the credit, so the last one is expected to run into the timeout.
    for (int i = 0; i < 101; ++i) {
      auto r = co_await (d.open_bi() || sleep_for(300ms));
      if (r.index() == 1) co_return opened;
      auto& bi = std::get<0>(r);
      if (!bi) co_return -1;
      // Opening a QUIC stream sends nothing by itself; the peer learns of it from the first data,
      // hence the single byte.
      std::uint8_t x[1] = {1};
      if (!co_await bi->send.write_all(x) || !co_await bi->send.finish()) co_return -1;
      ++opened;
    }
    co_return opened;
  };
  EXPECT_EQ(rt.run(open_many()), 100);
  // Taking one stream off the queue gives the dialler credit again, so the open that had to wait
  // before now goes through.
  auto taken = rt.run(a.accept_bi());
  ASSERT_TRUE(taken);
  auto one_more = rt.run(d.open_bi());
  EXPECT_TRUE(one_more);
}

TEST_F(EndpointTest, DatagramsBothWaysAndOversizeRefused) {
  auto [d, a] = connected();
  for (Connection* c : {&d, &a}) {
    auto max = c->max_datagram_size();
    ASSERT_TRUE(max);
    EXPECT_GE(*max, 1160u);
    std::vector<std::uint8_t> big(*max + 1, 1);
    // Refused, unless path MTU discovery has raised the size meanwhile.
    if (c->send_datagram(big)) EXPECT_GE(c->max_datagram_size().value_or(0), big.size());
    EXPECT_FALSE(c->send_datagram({}));  // refused, not a crash
  }
  // Path MTU discovery lifts the size above the 1,200-byte floor on loopback.
  for (int i = 0; i < 100 && d.max_datagram_size().value_or(0) < 1300; ++i) {
    // At most 100 rounds of 10 ms, so a size that never rises fails the check below after about a
    // second.
    rt.run(sleep_for(10ms));
  }
  EXPECT_GE(d.max_datagram_size().value_or(0), 1300u);

  auto exchange = [&](Connection& from, Connection& to, std::uint8_t tag) -> task<Result<void>> {
    // Datagrams may be lost: resend until one arrives, for a bounded time. Each try fills
    // the path as it is now (a loaded machine's stalls can make it fall back for a while).
    for (int attempt = 0; attempt < 50; ++attempt) {
      std::size_t size = from.max_datagram_size().value_or(0);
      if (size == 0) co_return fail("the connection takes no datagrams");
      std::vector<std::uint8_t> payload(size, tag);
      if (auto r = from.send_datagram(payload); !r) {
        // The limit can move between reading it and sending. If it did, the refusal only means a
        // stale size and the next try uses the new one; with an unchanged limit it is a real
        // error.
        if (from.max_datagram_size().value_or(0) != size) continue;
        co_return r;
      }
      // A timeout is not a failure but leads to the next try. With 50 tries of 100 ms each, a
      // direction gets about five seconds.
      auto got = co_await (to.read_datagram() || sleep_for(100ms));
      if (got.index() == 0) {
        auto& d = std::get<0>(got);
        if (!d) co_return fail(std::move(d.error()));
        if (*d != payload) co_return fail("datagram corrupted");
        co_return Result<void>{};
      }
    }
    co_return fail("no datagram arrived");
  };
  auto r1 = rt.run(exchange(d, a, 7));
  EXPECT_TRUE(r1) << r1.error().to_string();
  auto r2 = rt.run(exchange(a, d, 9));
  EXPECT_TRUE(r2) << r2.error().to_string();

  // From a plain thread, as the adapter's reader sends.
  std::thread t([&] {
    std::vector<std::uint8_t> p(1000, 3);
    // Single sends may be refused or lost, so their results are ignored; one arrival is all that
    // is asked of the burst.
    for (int i = 0; i < 1000; ++i) (void)d.send_datagram(p);
  });
  t.join();
  auto got = rt.run(a.read_datagram());
  ASSERT_TRUE(got);
}

TEST_F(EndpointTest, CloseCodeAndReasonReachThePeer) {
  auto [d, a] = connected();
  auto peer_closed = rt.start(a.closed());
  // Opened while the connection is still alive, so that the write further down meets a stream
  // whose connection has gone.
  auto bi = rt.run(d.open_bi());
  ASSERT_TRUE(bi);
  d.close(7, "replaced");
  // The first close counts: both ends report code 7 and "replaced", never the second pair.
  d.close(8, "twice");  // idempotent
  ASSERT_EQ(peer_closed.wait_for(5s), std::future_status::ready);
  CloseInfo info = peer_closed.get();
  EXPECT_TRUE(info.application);
  EXPECT_TRUE(info.by_peer);
  EXPECT_EQ(info.code, 7u);
  EXPECT_EQ(info.reason, "replaced");
  // The closing side sees the same code and reason, but with by_peer false.
  CloseInfo own = rt.run(d.closed());
  EXPECT_TRUE(own.application);
  EXPECT_FALSE(own.by_peer);
  EXPECT_EQ(own.reason, "replaced");
  EXPECT_TRUE(a.is_closed());
  // A closed connection has no datagram size at all, and the stream and datagram calls below fail
  // with connection_lost instead of waiting.
  EXPECT_FALSE(a.max_datagram_size());
  std::uint8_t b[1] = {0};
  auto w = rt.run(bi->send.write_all(b));
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().code(), Errc::connection_lost);
  auto r = rt.run(a.read_datagram());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code(), Errc::connection_lost);
  EXPECT_FALSE(a.send_datagram(b));
}

TEST_F(EndpointTest, OverlongCloseReasonIsCut) {
  auto [d, a] = connected();
  auto peer_closed = rt.start(a.closed());
  d.close(1, std::string(5000, 'x'));
  ASSERT_EQ(peer_closed.wait_for(5s), std::future_status::ready);
  CloseInfo info = peer_closed.get();
  EXPECT_TRUE(info.application);
  // 5000 characters go in and 1024 come out: a long reason is shortened and the close still
  // reaches the peer as an application close.
  EXPECT_EQ(info.reason, std::string(1024, 'x'));
}

TEST_F(EndpointTest, ReleasedConnectionIsClosed) {
  auto [d, a] = connected();
  auto peer_closed = rt.start(d.closed());
  { auto gone = std::move(a); }
  // The accepted handle was moved into a scope that has ended, not copied, so the test holds none
  // for that end. Giving it up counts as a close with code 0.
  ASSERT_EQ(peer_closed.wait_for(5s), std::future_status::ready);
  CloseInfo info = peer_closed.get();
  EXPECT_TRUE(info.by_peer);
  EXPECT_EQ(info.code, 0u);
}

TEST_F(EndpointTest, EndpointCloseEndsAcceptAndEveryConnection) {
  auto [d, a] = connected();
  auto peer_closed = rt.start(d.closed());
  auto pending = rt.start(host.ep->accept());
  auto stream = rt.start(a.accept_bi());
  // Gives both waits time to start, so that the close interrupts calls already under way. The last
  // two checks cover calls made after it.
  rt.run(sleep_for(20ms));
  rt.run(host.ep->close());
  ASSERT_EQ(pending.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(pending.get());
  ASSERT_EQ(stream.wait_for(5s), std::future_status::ready);
  auto s = stream.get();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().code(), Errc::connection_lost);
  EXPECT_TRUE(a.is_closed());
  ASSERT_EQ(peer_closed.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(peer_closed.get().by_peer);
  EXPECT_FALSE(rt.run(host.ep->accept()));
  EXPECT_FALSE(rt.run(host.ep->connect(member.ep->id(), kMesh)));
}

TEST_F(EndpointTest, DeadlineCancelsAWait) {
  auto [d, a] = connected();
  auto waited = rt.run([&]() -> task<int> {
    // The accept loses the race and is cancelled in the middle of its wait. It must not swallow
    // the stream that is opened afterwards.
    auto r = co_await (a.accept_bi() || sleep_for(50ms));
    co_return static_cast<int>(r.index());
  }());
  EXPECT_EQ(waited, 1);
  // The connection still works after the cancelled wait.
  auto bi = rt.run(d.open_bi());
  ASSERT_TRUE(bi);
  std::uint8_t x[3] = {1, 2, 3};
  ASSERT_TRUE(rt.run(bi->send.write_all(x)));
  auto in = rt.run(a.accept_bi());
  ASSERT_TRUE(in);
  std::uint8_t y[3];
  ASSERT_TRUE(rt.run(in->recv.read_exact(y)));
  EXPECT_EQ(y[2], 3);
}

TEST_F(EndpointTest, GarbageIsDroppedHarmlessly) {
  asio::io_context io;
  asio::ip::udp::socket junk(io, asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  auto to = *parse_udp_address(host.ep->local_address());
  std::vector<std::uint8_t> p(1200);
  for (int i = 0; i < 3000; ++i) {
    randombytes_buf(p.data(), p.size());
    // Lengths run from 1 to 1200: i = 1 gives 38, i = 33 gives 22. As 37 and 1200 share no factor,
    // every length turns up once in 1200 rounds, though each third round overrides it.
    std::size_t len = 1 + (i * 37) % p.size();
    if (i % 3 == 0) {
      // Looks like a client Initial of QUIC v1 with a fresh id each time.
      p[0] = 0xc0;
      p[1] = 0, p[2] = 0, p[3] = 0, p[4] = 1;
      p[5] = 16;
      // A QUIC server discards an Initial in a datagram shorter than 1200 bytes, so the full
      // length is needed to get past that first check.
      len = 1200;
    }
    junk.send_to(asio::buffer(p.data(), len), to);
  }
  // Lets the endpoint work through what has been queued before the real dial.
  rt.run(sleep_for(100ms));
  // None of it became an attempt, and real dials still get through.
  auto [d, a] = connected();
  EXPECT_EQ(a.remote_id(), member.ep->id());
}

}  // namespace
}  // namespace corvane::p2p::test

namespace corvane::p2p::test {
namespace {

// One row of the table at the end. The bind addresses end in port 0, so the system picks a free
// port; dial leaves the port out because it is known only after the host is bound.
struct BindCase {
  const char* name;
  const char* host_bind;  // the host's bind address
  const char* member_bind;
  const char* dial;  // the address the member dials, the host's port appended
};

// Bound to the wildcard address, the host answers from the address the dialler
// wrote to (127.0.0.2, where the kernel alone would pick 127.0.0.1); IPv6 and a
// dual-stack socket work as well.
class BindAddresses : public ::testing::TestWithParam<BindCase> {};

TEST_P(BindAddresses, DialAndAccept) {
  const BindCase& c = GetParam();
  Runtime rt;
  Side host, member;
  BindOptions ho, mo;
  ho.bind_address = c.host_bind;
  mo.bind_address = c.member_bind;
  bind_side(rt, host, {kMesh}, ho);
  bind_side(rt, member, {kMesh}, mo);
  // The last colon is the one before the port, also in IPv6: "[::1]:5000" gives ":5000". For this
  // reason dial must carry brackets around an IPv6 address.
  std::string port = host.ep->local_address().substr(host.ep->local_address().rfind(':'));
  // Takes the place of introduce, so that the member dials the address under test and not the one
  // the host is bound to.
  member.lookup->add(host.ep->id(), c.dial + port);
  // Kept in a named variable because the coroutine uses the captures until the attempt has been
  // accepted.
  auto accept_one = [&]() -> task<Result<Connection>> {
    auto inc = co_await host.ep->accept();
    if (!inc) co_return fail("no attempt");
    co_return co_await inc->accept();
  };
  auto accepted = rt.start(accept_one());
  auto d = rt.run(member.ep->connect(host.ep->id(), kMesh));
  ASSERT_TRUE(d) << d.error().to_string();
  ASSERT_EQ(accepted.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  auto a = accepted.get();
  ASSERT_TRUE(a) << a.error().to_string();
  EXPECT_EQ(a->remote_id(), member.ep->id());
  rt.run(host.ep->close());
  rt.run(member.ep->close());
}

// The row's name becomes part of the test's name, which may hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Loopback, BindAddresses,
    ::testing::Values(BindCase{"wildcard_v4", "0.0.0.0:0", "127.0.0.1:0", "127.0.0.2"},
                      BindCase{"v6", "[::1]:0", "[::1]:0", "[::1]"},
                      BindCase{"dual_stack_to_v4", "[::]:0", "127.0.0.1:0", "127.0.0.2"},
                      BindCase{"v4_to_dual_stack", "127.0.0.1:0", "[::]:0", "127.0.0.1"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace corvane::p2p::test
