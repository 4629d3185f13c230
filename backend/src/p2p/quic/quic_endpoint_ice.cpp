// Connections over ICE sessions: their packets, dialling through the rendezvous,
// and dialling again over the session of a connection that died.
#include <algorithm>

#include <asio/steady_timer.hpp>

#include "base/log.h"
#include "p2p/quic/quic_connection.h"
#include "p2p/quic/quic_endpoint.h"

namespace corvane::p2p {

void QuicEndpoint::receive_on_path(const std::shared_ptr<IceSession>& ice,
                                   std::span<const std::span<const std::uint8_t>> packets) {
  if (closed_) return;
  std::shared_ptr<PacketPath> path = ice;
  std::vector<std::shared_ptr<QuicConnection>> touched;
  for (const auto& pkt : packets) {
    ngtcp2_version_cid vc;
    if (ngtcp2_pkt_decode_version_cid(&vc, pkt.data(), pkt.size(), kCidLen) != 0) continue;
    auto it = by_cid_.find(CidKey::of(vc.dcid, vc.dcidlen));
    if (it != by_cid_.end()) {
      auto c = it->second;
      if (c->packet_path() != path) continue;  // an id of ours, but not this peer's
      c->read(path->remote(), pkt);
      if (!c->touched && !c->is_closed()) {
        c->touched = true;
        touched.push_back(std::move(c));
      }
      continue;
    }
    if (pkt[0] & 0x80) new_attempt(path->remote(), path->local().address(), pkt, path);
  }
  for (auto& c : touched) {
    c->touched = false;
    c->flush();
  }
}

// The two halves of a dial over a kept path: the attempt over it, and the offer.
struct QuicEndpoint::DialRace {
  std::shared_ptr<QuicConnection> resumed;  // the attempt over the kept path
  std::shared_ptr<QuicConnection> offered;  // the one over the offer's session, once answered
  std::shared_ptr<bool> won = std::make_shared<bool>(false);  // see race_with()
  std::optional<Result<std::shared_ptr<QuicConnection>>> resumed_result, offer_result;
  std::shared_ptr<QuicConnection> winner;
  bool decided = false;         // the dial has returned: whatever is still under way ends
  bool offer_gave_way = false;  // the attempt over the kept path got through first
};

void QuicEndpoint::keep_path(const EndpointId& peer, std::shared_ptr<PacketPath> path) {
  if (closed_) return;
  const auto until = std::chrono::steady_clock::now() + kKeepIce;
  kept_[peer] = KeptPath{std::move(path), until};
  auto timer = std::make_shared<asio::steady_timer>(strand_, until);
  std::weak_ptr<QuicEndpoint> weak = shared_from_this();
  timer->async_wait([weak, timer](asio::error_code ec) {
    if (auto ep = weak.lock(); ep && !ec) ep->drop_expired_paths();
  });
}

void QuicEndpoint::drop_expired_paths() {
  const auto now = std::chrono::steady_clock::now();
  std::erase_if(kept_, [&](const auto& e) { return e.second.until <= now; });
}

std::shared_ptr<PacketPath> QuicEndpoint::kept_path(const EndpointId& id) {
  drop_expired_paths();
  auto it = kept_.find(id);
  return it == kept_.end() ? nullptr : it->second.path;
}

bool QuicEndpoint::carries_connection(const std::shared_ptr<PacketPath>& path) const {
  return std::ranges::any_of(
      conns_, [&](const auto& c) { return c->packet_path() == path && !c->is_closed(); });
}

task<Result<std::shared_ptr<QuicConnection>>> QuicEndpoint::connect_by_ice(EndpointId id,
                                                                           std::string alpn) {
  auto self = shared_from_this();
  std::shared_ptr<QuicConnection> resumed;
  if (auto path = kept_path(id)) {
    if (auto c = QuicConnection::client(self, {}, id, alpn, std::move(path))) resumed = *c;
  }
  if (!resumed) co_return co_await connect_by_offer(std::move(id), std::move(alpn));
  log::get(log::kTargetP2p)
      ->debug("dialling {} over the ICE session it had, and by offer", id.to_hex().substr(0, 8));
  auto race = std::make_shared<DialRace>();
  race->resumed = resumed;
  // Whatever ends this dial (a result, the caller's deadline) ends both halves.
  struct Settle {
    QuicEndpoint& ep;
    std::shared_ptr<DialRace> race;
    ~Settle() {
      race->decided = true;
      for (const auto& c : {race->resumed, race->offered}) {
        if (c && c != race->winner) c->close(0, "");
      }
      ep.wake();
    }
  } settle{*this, race};
  using Outcome = Result<std::shared_ptr<QuicConnection>>;
  resumed->race_with(race->won);
  asio::co_spawn(strand_, finish_dial(resumed, id, alpn),
                 [self, race](std::exception_ptr e, Outcome r) {
                   if (e) r = fail("the attempt over the kept ICE session failed");
                   race->resumed_result = std::move(r);
                   self->wake();
                 });
  asio::co_spawn(strand_, connect_by_offer(id, alpn, race),
                 [self, race](std::exception_ptr e, Outcome r) {
                   if (e) r = fail("the offer failed");
                   if (race->decided && r) (*r)->close(0, "");  // too late
                   race->offer_result = std::move(r);
                   self->wake();
                 });
  for (;;) {
    if (closed_) co_return fail("the endpoint is closed", Errc::connection_lost);
    for (auto* outcome : {&race->resumed_result, &race->offer_result}) {
      if (*outcome && **outcome) {
        race->winner = *outcome->value();
        log::get(log::kTargetP2p)
            ->debug("{} reached {}", id.to_hex().substr(0, 8),
                    race->winner == resumed ? "over the ICE session it had" : "by offer");
        co_return std::move(**outcome);
      }
    }
    // The attempt over the kept path may still get through after the offer failed.
    if (race->resumed_result && race->offer_result) {
      co_return std::move(race->offer_gave_way ? *race->resumed_result : *race->offer_result);
    }
    co_await signal_.notified();
  }
}

task<Result<std::shared_ptr<QuicConnection>>> QuicEndpoint::connect_by_offer(
    EndpointId id, std::string alpn, std::shared_ptr<DialRace> race) {
  auto self = shared_from_this();
  auto rendezvous = rendezvous_;
  // Beside an attempt over a kept path: that attempt got through, or the dial returned.
  auto superseded = [race] {
    if (race && race->resumed->established()) race->offer_gave_way = true;
    return race && (race->decided || race->offer_gave_way);
  };
  auto reached = co_await rendezvous->reach(id, superseded);
  if (closed_) co_return fail("the endpoint is closed", Errc::connection_lost);
  if (superseded()) co_return fail("superseded by the kept ICE session");
  if (!reached) co_return fail(std::move(reached.error()));
  auto c = QuicConnection::client(self, {}, id, alpn, reached->ice);
  if (!c) co_return fail(std::move(c.error()).context("dialling " + id.to_hex()));
  // The attempt over the old session goes on: the peer may well be back on it first.
  if (race) {
    (*c)->race_with(race->won);
    race->offered = *c;
  }
  auto conn = co_await finish_dial(std::move(*c), id, alpn);
  if (conn && !closed_) rendezvous->look_for_direct(*reached, id);
  co_return conn;
}

void QuicEndpoint::wake() {
  signal_.notify_waiters();
  if (rendezvous_) rendezvous_->recheck();
}

task<void> QuicEndpoint::online() {
  auto self = shared_from_this();
  if (auto rendezvous = rendezvous_) co_await rendezvous->online();
}

}  // namespace corvane::p2p
