// Dialling through offers on the DHT, answering them, dialling again over the ICE
// session of a connection that died, and being online.
#include <sodium.h>

#include <algorithm>

#include <asio/steady_timer.hpp>

#include "base/log.h"
#include "p2p/log_failure.h"
#include "p2p/quic/quic_connection.h"
#include "p2p/quic/quic_endpoint.h"
#include "runtime/deadline.h"

namespace corvane::p2p {
namespace {

using namespace std::chrono_literals;

// Upper bound for one gathering of ICE candidates, whether for an offer, an answer or a restart. A
// new gathering between two offer rounds spends this time out of kAnswerWait.
constexpr auto kGatherWait = 5s;

// Wall-clock time, because the stamp is compared on another machine. Timeouts inside this process
// use steady_clock, which does not jump when the clock is set.
std::int64_t unix_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// Suspends until done() holds, the endpoint closes or the deadline passes. signal_ is shared by
// unrelated waits, so each wake-up tests the condition again. The result is done() evaluated at
// the end, not the reason for waking: a timeout gives false unless the condition holds by then.
template <typename F>
task<bool> QuicEndpoint::wait_for(F done, std::chrono::steady_clock::duration deadline) {
  auto self = shared_from_this();
  auto changes = [&]() -> task<void> {
    while (!done() && !closed_) co_await signal_.notified();
  };
  (void)co_await runtime::with_deadline(deadline, changes());
  co_return done();
}

// The session owns the sink, so the sink holds the endpoint only weakly; a strong pointer would
// let a session keep its endpoint alive. Packets that arrive after the endpoint is gone are
// dropped. discovery_ must be set.
std::shared_ptr<IceSession> QuicEndpoint::new_session(bool controlling) {
  std::weak_ptr<QuicEndpoint> weak = shared_from_this();
  auto sink = [weak](const std::shared_ptr<IceSession>& s,
                     std::span<const std::span<const std::uint8_t>> packets) {
    if (auto ep = weak.lock()) ep->receive_on_path(s, packets);
  };
  return IceSession::create(strand_, *discovery_, controlling, socket_.local().address(),
                            std::move(sink));
}

// Routes a batch from one ICE session to connections by destination ID. Reading and flushing are
// separate passes, so that a connection answers the whole batch at once instead of each packet.
void QuicEndpoint::receive_on_path(const std::shared_ptr<IceSession>& ice,
                                   std::span<const std::span<const std::uint8_t>> packets) {
  if (closed_) return;
  std::shared_ptr<PacketPath> path = ice;
  std::vector<std::shared_ptr<QuicConnection>> touched;
  for (const auto& pkt : packets) {
    ngtcp2_version_cid vc;
    // A short header does not state the length of its connection ID, so the decoder has to be told
    // that ours are kCidLen bytes.
    if (ngtcp2_pkt_decode_version_cid(&vc, pkt.data(), pkt.size(), kCidLen) != 0) continue;
    auto it = by_cid_.find(CidKey::of(vc.dcid, vc.dcidlen));
    if (it != by_cid_.end()) {
      auto c = it->second;
      if (c->packet_path() != path) continue;  // an id of ours, but not this peer's
      c->read(path->remote(), pkt);
      // The flag keeps the list free of duplicates: three packets for one connection give three
      // reads, one entry and one flush. The list also keeps the connection alive until that flush.
      if (!c->touched && !c->is_closed()) {
        c->touched = true;
        touched.push_back(std::move(c));
      }
      continue;
    }
    // The top bit marks a QUIC long header, the form a handshake starts with. A short-header
    // packet with an unknown ID cannot open a connection and is dropped.
    if (pkt[0] & 0x80) new_attempt(path->remote(), path->local().address(), pkt, path);
  }
  for (auto& c : touched) {
    c->touched = false;
    c->flush();
  }
}

// True only if STUN or TURN is configured and the SDP shows neither a server-reflexive nor a relay
// candidate. Without servers it is false, since gathering again could not add any.
bool QuicEndpoint::lacks_server_candidates(const std::string& sdp) const {
  bool servers = discovery_ && (discovery_->stun || discovery_->turn);
  return servers && sdp.find(" typ srflx") == std::string::npos &&
         sdp.find(" typ relay") == std::string::npos;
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

// Keeping a path again for the same peer replaces the entry and extends its time. The earlier
// timer still fires, but drop_expired_paths() compares each entry's own expiry, so the newer entry
// survives it. The handler captures the timer because nothing else holds it.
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

// Expired entries go first, so the answer is right even if the timer has not run yet. The path
// stays in kept_ and can serve a further dial; null means there is none.
std::shared_ptr<PacketPath> QuicEndpoint::kept_path(const EndpointId& id) {
  drop_expired_paths();
  auto it = kept_.find(id);
  return it == kept_.end() ? nullptr : it->second.path;
}

bool QuicEndpoint::carries_connection(const std::shared_ptr<PacketPath>& path) const {
  return std::ranges::any_of(
      conns_, [&](const auto& c) { return c->packet_path() == path && !c->is_closed(); });
}

// With a kept path, two attempts run side by side: a QUIC dial over that path and a full offer
// through the DHT. The first success is returned and the other one closed. Without a kept path, or
// if no client can be made over it, only the offer is used.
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
  // Shared, because the two spawned halves can outlive this coroutine's frame and still write
  // their results.
  auto race = std::make_shared<DialRace>();
  race->resumed = resumed;
  // Whatever ends this dial (a result, the caller's deadline) ends both halves.
  struct Settle {
    QuicEndpoint& ep;
    std::shared_ptr<DialRace> race;
    // As a destructor it also runs when the caller's deadline destroys the suspended coroutine.
    // With no winner set it closes both attempts. The notification wakes an offer that is still
    // waiting for its answer, which then sees `decided` and stops.
    ~Settle() {
      race->decided = true;
      for (const auto& c : {race->resumed, race->offered}) {
        if (c && c != race->winner) c->close(0, "");
      }
      ep.signal_.notify_waiters();
    }
  } settle{*this, race};
  using Outcome = Result<std::shared_ptr<QuicConnection>>;
  resumed->race_with(race->won);
  asio::co_spawn(strand_, finish_dial(resumed, id, alpn),
                 [self, race](std::exception_ptr e, Outcome r) {
                   // An exception has to become a result too: the loop below returns an error only
                   // once both results are present, and would otherwise keep waiting.
                   if (e) r = fail("the attempt over the kept ICE session failed");
                   race->resumed_result = std::move(r);
                   self->signal_.notify_waiters();
                 });
  asio::co_spawn(strand_, connect_by_offer(id, alpn, race),
                 [self, race](std::exception_ptr e, Outcome r) {
                   if (e) r = fail("the offer failed");
                   if (race->decided && r) (*r)->close(0, "");  // too late
                   race->offer_result = std::move(r);
                   self->signal_.notify_waiters();
                 });
  for (;;) {
    if (closed_) co_return fail("the endpoint is closed", Errc::connection_lost);
    // The kept path is looked at first, so it wins if both halves have succeeded by the same
    // wake-up.
    for (auto* outcome : {&race->resumed_result, &race->offer_result}) {
      if (*outcome && **outcome) {
        // Must be set before returning, since Settle closes every attempt that is not the winner,
        // which would include the one being returned.
        race->winner = *outcome->value();
        log::get(log::kTargetP2p)
            ->debug("{} reached {}", id.to_hex().substr(0, 8),
                    race->winner == resumed ? "over the ICE session it had" : "by offer");
        co_return std::move(**outcome);
      }
    }
    // The attempt over the kept path may still get through after the offer failed.
    if (race->resumed_result && race->offer_result) {
      // Both failed, so pick the error that explains more. If the kept path was established, the
      // offer ended with a mere "superseded"; should that attempt then fail after all, its own
      // error is the one to report.
      co_return std::move(race->offer_gave_way ? *race->resumed_result : *race->offer_result);
    }
    co_await signal_.notified();
  }
}

// Gathers candidates, puts a sealed offer on the DHT round after round until it is answered or
// kAnswerWait is over, then dials QUIC over the session. `race` is null for a dial that stands
// alone. It is checked after the suspensions, since the other half may have finished meanwhile.
task<Result<std::shared_ptr<QuicConnection>>> QuicEndpoint::connect_by_offer(
    EndpointId id, std::string alpn, std::shared_ptr<DialRace> race) {
  auto self = shared_from_this();
  auto context = "dialling " + id.to_hex();
  // Beside an attempt over a kept path: that attempt got through, or the dial returned.
  auto superseded = [&] {
    // Sticky: once the kept path was seen established, the offer stays withdrawn even if that
    // connection closes later.
    if (race && race->resumed->established()) race->offer_gave_way = true;
    return race && (race->decided || race->offer_gave_way);
  };
  // The dialling side is the controlling ICE agent; answer_offer() creates its session with false.
  auto ice = new_session(true);
  auto sdp = co_await ice->local_sdp(kGatherWait);
  if (superseded()) co_return fail("superseded by the kept ICE session");
  if (!sdp) co_return fail(std::move(sdp.error()).context(context));
  if (sdp->size() > kMaxOfferIce) co_return fail(Error("too many ICE candidates").context(context));
  Offer o;
  o.kind = OfferKind::offer;
  o.from = id_;
  o.to = id;
  randombytes_buf(o.nonce.data(), o.nonce.size());
  o.unix_ms = unix_ms();
  o.ice = std::move(*sdp);
  // The nonce also names the session. The answering side files its session under the same value,
  // so a later restart can refer to it.
  o.session = o.nonce;
  auto pending = std::make_shared<PendingDial>();
  pending->to = id;
  // Registered before the first put, so that on_offer_value() finds the dial however quickly the
  // answer comes.
  dials_[o.nonce] = pending;
  // A put made before the DHT knows any node only goes out at its next refresh.
  co_await online();
  auto sealed = seal_offer(o, key_);
  bool answered = false;
  const auto give_up = std::chrono::steady_clock::now() + kAnswerWait;
  // Unless candidates were gathered anew, a round repeats the same sealed offer with the same
  // nonce. The peer recognises the repeat and puts its stored answer again.
  for (int round = 0; !answered && directory_; ++round) {
    if (superseded()) break;
    // Gathered while the network was down, the offer names no address that the
    // servers saw: gather anew each round, so that the first round after the
    // outage offers what works.
    if (round > 0 && lacks_server_candidates(o.ice)) {
      auto fresh = new_session(true);
      auto fresh_sdp = co_await fresh->local_sdp(kGatherWait);
      // Replace the offer only if the new gathering did better; otherwise the old one goes out
      // again. The new session needs a new nonce: the peer would treat the old one as a repeat,
      // and a late answer to it describes a session that was given up. Erasing the old key makes
      // such an answer go unmatched.
      if (fresh_sdp && fresh_sdp->size() <= kMaxOfferIce && !lacks_server_candidates(*fresh_sdp)) {
        dials_.erase(o.nonce);
        ice = std::move(fresh);
        randombytes_buf(o.nonce.data(), o.nonce.size());
        o.session = o.nonce;
        o.unix_ms = unix_ms();
        o.ice = std::move(*fresh_sdp);
        dials_[o.nonce] = pending;
        sealed = seal_offer(o, key_);
        directory_->network_changed();
      }
    }
    auto left = give_up - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) break;
    log::get(log::kTargetP2p)->debug("offer to {}, round {}", id.to_hex().substr(0, 8), round);
    auto announced = directory_->put(id, sealed);
    answered = co_await wait_for([&] { return pending->answer.has_value() || superseded(); },
                                 std::min<std::chrono::steady_clock::duration>(kOfferRound, left));
    // The wait also ends with true when the offer was superseded, so only a stored answer counts.
    answered = answered && pending->answer.has_value();
  }
  dials_.erase(o.nonce);
  if (closed_) co_return fail("the endpoint is closed", Errc::connection_lost);
  if (superseded()) co_return fail("superseded by the kept ICE session");
  if (!answered) {
    co_return fail(Error("the peer did not answer the offer", Errc::timed_out).context(context));
  }
  ice->set_remote(std::move(*pending->answer));
  auto c = QuicConnection::client(self, {}, id, alpn, ice);
  if (!c) co_return fail(std::move(c.error()).context(context));
  // The attempt over the old session goes on: the peer may well be back on it first.
  if (race) {
    (*c)->race_with(race->won);
    // Published before the handshake, so that Settle can close this attempt while it is still
    // under way.
    race->offered = *c;
  }
  auto conn = co_await finish_dial(std::move(*c), id, alpn);
  if (conn) {
    // The coroutine takes the session as a weak pointer, so looking for a direct path does not
    // prolong its life.
    asio::co_spawn(strand_, keep_trying_direct(ice, id, o.nonce),
                   log_failure("looking for a direct path"));
  }
  co_return conn;
}

// Every kDirectRetry, restarts ICE if a live connection runs over a relay, and sends the new
// description to the peer. It ends when the session is gone, the endpoint closes or there is no
// directory.
task<void> QuicEndpoint::keep_trying_direct(std::weak_ptr<IceSession> weak_ice, EndpointId peer,
                                            std::array<std::uint8_t, 16> session) {
  auto self = shared_from_this();
  asio::steady_timer t(strand_);
  for (;;) {
    t.expires_after(kDirectRetry);
    co_await t.async_wait(asio::use_awaitable);
    auto ice = weak_ice.lock();
    if (!ice || closed_ || !directory_) co_return;
    // Not a reason to stop: a path that is direct now may fall back to the relay later.
    if (ice->kind() != PathKind::relay || !carries_connection(ice)) continue;
    auto sdp = co_await ice->restart(kGatherWait);
    if (!sdp || closed_ || !directory_) continue;
    Offer r;
    r.kind = OfferKind::restart;
    r.from = id_;
    r.to = peer;
    randombytes_buf(r.nonce.data(), r.nonce.size());
    r.session = session;
    r.unix_ms = unix_ms();
    r.ice = std::move(*sdp);
    restarts_[r.nonce] = LiveSession{peer, ice};
    auto announced = directory_->put(peer, seal_offer(r, key_));
    ice.reset();  // the session lives by its connections and the kept paths alone
    // on_offer_value() erases the entry when the reply arrives, which ends this wait. Without a
    // reply the entry is still there, and the erase below removes it.
    co_await wait_for([&] { return !restarts_.contains(r.nonce); }, kDirectRetry);
    restarts_.erase(r.nonce);
  }
}

// Restarts our side first, so the reply carries the new local description, then applies the
// peer's. The nonce is copied because the peer looks up its pending restart by it.
task<void> QuicEndpoint::answer_restart(Offer restart, std::shared_ptr<IceSession> ice) {
  auto self = shared_from_this();
  auto sdp = co_await ice->restart(kGatherWait);
  if (!sdp || closed_ || !directory_) co_return;
  ice->set_remote(std::move(restart.ice));
  Offer a;
  a.kind = OfferKind::restart_answer;
  a.from = id_;
  a.to = restart.from;
  a.nonce = restart.nonce;
  a.session = restart.session;
  a.unix_ms = unix_ms();
  a.ice = std::move(*sdp);
  answered_.push_back(
      {nullptr, directory_->put(a.to, seal_offer(a, key_)), std::chrono::steady_clock::now()});
}

// Everything from the DHT enters here: it is opened, checked for age and repetition, then handled
// by kind. Replies must match a pending entry and come from the peer that entry names.
void QuicEndpoint::on_offer_value(std::span<const std::uint8_t> blob) {
  if (closed_) return;
  auto o = open_offer(blob, key_);
  if (!o) {
    log::get(log::kTargetP2p)->debug("offer dropped: {}", o.error().to_string());
    return;
  }
  log::get(log::kTargetP2p)
      ->debug("{} {} from {}", o->kind == OfferKind::offer ? "offer" : "reply",
              static_cast<int>(o->kind), o->from.to_hex().substr(0, 8));
  auto age = std::chrono::milliseconds(unix_ms() - o->unix_ms);
  if (age > kOfferWindow || age < -kOfferWindow) return;  // stale, or from a wrong clock
  auto now = std::chrono::steady_clock::now();
  // Twice the window, because a stamp may lie ahead of our clock. With a window W, an offer
  // stamped T is accepted from T-W to T+W, so its nonce must be remembered for 2W.
  std::erase_if(seen_, [&](const auto& e) { return now - e.second > 2 * kOfferWindow; });
  // The kind is part of the key because an answer carries the nonce of its offer.
  if (!seen_.emplace(std::pair{o->nonce, o->kind}, now).second) {
    // A repeated offer: our answer may have been lost on the way.
    if (o->kind != OfferKind::offer || !directory_) return;
    for (auto& a : answered_) {
      // Entries without sealed bytes are placeholders or restart replies, which are not sent
      // again.
      if (a.nonce == o->nonce && a.to == o->from && !a.sealed.empty()) {
        a.answer = directory_->put(a.to, a.sealed);
      }
    }
    return;
  }
  if (o->kind == OfferKind::restart_answer) {
    auto it = restarts_.find(o->nonce);
    if (it == restarts_.end() || it->second.peer != o->from) return;
    if (auto ice = it->second.ice.lock()) ice->set_remote(std::move(o->ice));
    restarts_.erase(it);
    signal_.notify_waiters();
    return;
  }
  std::erase_if(sessions_, [](const auto& e) { return e.second.ice.expired(); });
  if (o->kind == OfferKind::restart) {
    // Looked up by session, not nonce: a restart has a nonce of its own and names the offer that
    // set up the session.
    auto it = sessions_.find(o->session);
    if (it == sessions_.end() || it->second.peer != o->from) return;
    auto ice = it->second.ice.lock();
    if (!ice) return;
    asio::co_spawn(strand_, answer_restart(std::move(*o), std::move(ice)),
                   log_failure("answering an ICE restart"));
    return;
  }
  if (o->kind == OfferKind::answer) {
    auto it = dials_.find(o->nonce);
    // The first answer stands; later ones must not replace what the dial may already be using.
    if (it == dials_.end() || it->second->to != o->from || it->second->answer) return;
    it->second->answer = std::move(o->ice);
    signal_.notify_waiters();
    return;
  }
  while (!answered_.empty() && now - answered_.front().at > kAnswerLifetime) answered_.pop_front();
  // Entries are appended in order of time, so expiring them from the front is enough before
  // counting.
  if (answered_.size() >= kMaxAttempts) return;
  // A placeholder, so that offers still gathering count towards the limit.
  answered_.push_back({nullptr, nullptr, now});
  asio::co_spawn(strand_, answer_offer(std::move(*o)), log_failure("answering an offer"));
}

// The answering half: gathers, applies the dialler's candidates and puts a sealed answer under the
// offer's nonce. No QUIC connection is made here; the dialler's first packet over the session
// leads to new_attempt().
task<void> QuicEndpoint::answer_offer(Offer offer) {
  auto self = shared_from_this();
  auto ice = new_session(false);
  auto sdp = co_await ice->local_sdp(kGatherWait);
  if (closed_ || !directory_) co_return;
  if (!sdp || sdp->size() > kMaxOfferIce) {
    log::get(log::kTargetP2p)->debug("no answer to an offer: gathering failed");
    co_return;
  }
  ice->set_remote(std::move(offer.ice));
  sessions_[offer.nonce] = LiveSession{offer.from, ice};
  Offer a;
  a.kind = OfferKind::answer;
  a.from = id_;
  a.to = offer.from;
  a.nonce = offer.nonce;
  a.session = offer.nonce;
  a.unix_ms = unix_ms();
  a.ice = std::move(*sdp);
  auto sealed = seal_offer(a, key_);
  log::get(log::kTargetP2p)->debug("answering {}", a.to.to_hex().substr(0, 8));
  // This entry holds the strong reference to the session, as sessions_ has only a weak one. It
  // bridges the time until the dialler's packets arrive. The sealed bytes are kept for repeated
  // offers.
  answered_.push_back({std::move(ice), directory_->put(a.to, sealed),
                       std::chrono::steady_clock::now(), a.nonce, a.to, std::move(sealed)});
}

// Polls until the DHT is connected. The limit counts from started_, not from this call, so a dial
// made long after the start does not wait even if the DHT is offline.
task<void> QuicEndpoint::online() {
  auto self = shared_from_this();
  asio::steady_timer t(strand_);
  while (directory_ && !closed_ && !directory_->connected() &&
         std::chrono::steady_clock::now() - started_ < kOnlineWait) {
    t.expires_after(100ms);
    co_await t.async_wait(asio::use_awaitable);
  }
}

}  // namespace corvane::p2p
