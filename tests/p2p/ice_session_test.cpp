// Two ICE sessions on loopback, their descriptions handed over directly: the
// selected pair's packets move to a socket of its own, an ICE restart gives the
// pair back to libnice for its checks, and the pair is taken again afterwards,
// with packets arriving all along.
#include "p2p/ice/ice_session.h"

#include <gtest/gtest.h>

#include <mutex>

#include "p2p_harness.h"

namespace corvane::p2p::test {
namespace {

using namespace std::chrono_literals;

struct Inbox {
  std::mutex mu;  // guards: packets
  std::vector<std::vector<std::uint8_t>> packets;

  IceSession::Sink sink() {
    return [this](const std::shared_ptr<IceSession>&,
                  std::span<const std::span<const std::uint8_t>> in) {
      std::lock_guard lock(mu);
      for (auto p : in) packets.emplace_back(p.begin(), p.end());
    };
  }
  std::size_t count() {
    std::lock_guard lock(mu);
    return packets.size();
  }
};

struct Pair {
  std::shared_ptr<IceSession> a, b;
  Inbox in_a, in_b;
};

// Strand: one packet each way every 10 ms until `done()` holds for 200 ms in a
// row or `limit` passes; true when it held.
template <typename F>
task<bool> exchange_until(Pair& p, F done, std::chrono::milliseconds limit) {
  auto strand = co_await asio::this_coro::executor;
  asio::steady_timer t(strand);
  TxBatch batch;
  const auto end = std::chrono::steady_clock::now() + limit;
  int held = 0;
  for (std::uint8_t n = 0; std::chrono::steady_clock::now() < end; ++n) {
    for (auto* s : {p.a.get(), p.b.get()}) {
      std::uint8_t* d = batch.next();
      std::fill(d, d + 100, n);
      d[0] = 0x40;  // a QUIC short header's first bits
      batch.commit(100);
      s->send(batch);
    }
    held = done() ? held + 1 : 0;
    if (held == 20) co_return true;
    t.expires_after(10ms);
    co_await t.async_wait(asio::use_awaitable);
  }
  co_return false;
}

TEST(IceSession, CarriesPacketsOnThePairsOwnSocketAcrossARestart) {
  Runtime rt;
  Strand strand = asio::make_strand(rt.ex());
  DiscoveryConfig no_servers;
  no_servers.lan = false;
  auto loopback = asio::ip::make_address("127.0.0.1");
  Pair p;
  p.a = IceSession::create(strand, no_servers, true, loopback, p.in_a.sink());
  p.b = IceSession::create(strand, no_servers, false, loopback, p.in_b.sink());

  auto describe = [&](bool restart) {
    auto of = [&](std::shared_ptr<IceSession> s) {
      return rt.run(run_on(strand, restart ? s->restart(5s) : s->local_sdp(5s)));
    };
    auto sa = of(p.a);
    auto sb = of(p.b);
    ASSERT_TRUE(sa) << sa.error().to_string();
    ASSERT_TRUE(sb) << sb.error().to_string();
    p.a->set_remote(*sb);
    p.b->set_remote(*sa);
  };
  auto both_own = [&] { return p.a->on_own_socket() && p.b->on_own_socket(); };

  describe(false);
  ASSERT_TRUE(rt.run(run_on(strand, exchange_until(p, both_own, 5s))))
      << "the selected pair never moved to sockets of its own";
  EXPECT_EQ(p.a->kind(), PathKind::direct);
  auto before_a = p.in_a.count(), before_b = p.in_b.count();
  ASSERT_TRUE(rt.run(run_on(strand, exchange_until(p, both_own, 1s))));
  EXPECT_GT(p.in_a.count(), before_a + 10);
  EXPECT_GT(p.in_b.count(), before_b + 10);

  describe(true);
  EXPECT_FALSE(rt.run(run_on(strand, [&]() -> task<bool> { co_return p.a->on_own_socket(); }())))
      << "a restart's checks must reach libnice";
  before_a = p.in_a.count();
  before_b = p.in_b.count();
  ASSERT_TRUE(rt.run(run_on(strand, exchange_until(p, both_own, 5s))))
      << "the pair was not taken back after the restart";
  EXPECT_GT(p.in_a.count(), before_a + 10);
  EXPECT_GT(p.in_b.count(), before_b + 10);

  // The sessions end on the strand, where their sockets live.
  rt.run(run_on(strand, [&]() -> task<void> {
    p.a.reset();
    p.b.reset();
    co_return;
  }()));
}

}  // namespace
}  // namespace corvane::p2p::test
