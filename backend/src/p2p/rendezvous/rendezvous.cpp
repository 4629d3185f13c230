/*
 * Turns DHT messages into ICE sessions with both sides set, for the dialling and the answering
 * end. Outgoing work runs in coroutines that gather a description, register a nonce in a map and
 * put a sealed message; on_offer_value() takes what comes in and matches it against those maps.
 * The two halves meet through signal_: the handler changes the state first and notifies after, and
 * wait_for() tests its condition again on each wake. A null directory_ means closed, so coroutines
 * look at it again after they have been suspended. All of this state relies on the strand instead
 * of locks.
 */
#include "p2p/rendezvous/rendezvous.h"

#include <sodium.h>

#include <asio/co_spawn.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "base/log.h"
#include "p2p/log_failure.h"
#include "runtime/deadline.h"

namespace corvane::p2p {
namespace {

using namespace std::chrono_literals;

// Bounds one gathering. A new gathering inside the rounds of reach() spends time from kAnswerWait,
// up to 5 of its 15 seconds.
constexpr auto kGatherWait = 5s;

// Wall clock, because the stamp is compared with another machine's time; durations within this
// process use steady_clock, which clock changes do not move.
std::int64_t unix_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string host_port_text(const HostPort& h) {
  return h.host + ":" + std::to_string(h.port);
}

}  // namespace

Rendezvous::Rendezvous(const Strand& strand, const SecretKey& key, DiscoveryConfig config,
                       Hooks hooks)
    : strand_(strand),
      key_(key),
      id_(key.public_id()),
      config_(std::move(config)),
      hooks_(std::move(hooks)),
      started_(std::chrono::steady_clock::now()) {}

// On failure the half-built object goes with `r`. Until directory_ is assigned, on_offer_value()
// returns at once, so a message delivered during the directory's start is dropped.
Result<std::shared_ptr<Rendezvous>> Rendezvous::start(const Strand& strand, const SecretKey& key,
                                                      DiscoveryConfig config, Hooks hooks) {
  std::shared_ptr<Rendezvous> r(new Rendezvous(strand, key, std::move(config), std::move(hooks)));
  std::string boot;
  for (const auto& b : r->config_.bootstrap) boot += (boot.empty() ? "" : ",") + host_port_text(b);
  // The TURN password stays out of the log.
  log::get(log::kTargetP2p)
      ->info("address lookup on the DHT: bootstrap {}, STUN {}, TURN {}",
             boot.empty() ? "none (LAN peers only)" : boot,
             r->config_.stun ? host_port_text(*r->config_.stun) : "none",
             r->config_.turn ? host_port_text(r->config_.turn->server) : "none");
  // The directory belongs to this object, so a strong pointer in its callback could make the two
  // keep each other alive.
  std::weak_ptr<Rendezvous> weak = r;
  auto receiver = [weak](std::vector<std::uint8_t> blob) {
    if (auto self = weak.lock()) self->on_offer_value(blob);
  };
  auto d = DhtDirectory::start(strand, r->id_, r->config_, std::move(receiver));
  if (!d) return fail(std::move(d.error()));
  r->directory_ = std::move(*d);
  return r;
}

// True means that done() holds at the end, whatever ended the wait: a signal, the deadline or
// close(). The result of with_deadline() is therefore ignored. `done` may capture the caller's
// locals by reference, since the caller stays suspended in its co_await meanwhile.
template <typename F>
task<bool> Rendezvous::wait_for(F done, std::chrono::steady_clock::duration deadline) {
  auto self = shared_from_this();
  // The closure needs a name: its coroutine reads the captures through it, so it has to outlive
  // the wait.
  auto changes = [&]() -> task<void> {
    while (!done() && directory_) co_await signal_.notified();
  };
  (void)co_await runtime::with_deadline(deadline, changes());
  co_return done();
}

// The dialler passes true and the answering side false, so one end of each pair controls the ICE
// negotiation.
std::shared_ptr<IceSession> Rendezvous::new_session(bool controlling) {
  return IceSession::create(strand_, config_, controlling, hooks_.local, hooks_.sink);
}

// One candidate of either type is enough. With STUN set and nothing but "typ host" lines the
// result is true; with no server configured it is false, so reach() does not gather again in vain.
bool Rendezvous::lacks_server_candidates(const std::string& sdp) const {
  bool servers = config_.stun || config_.turn;
  return servers && sdp.find(" typ srflx") == std::string::npos &&
         sdp.find(" typ relay") == std::string::npos;
}

// The session defaults to the message's own nonce, which is right for a first offer; a restart has
// to overwrite it with the nonce of the running session.
Offer Rendezvous::new_offer(OfferKind kind, const EndpointId& to, std::string ice) const {
  Offer o;
  o.kind = kind;
  o.from = id_;
  o.to = to;
  randombytes_buf(o.nonce.data(), o.nonce.size());
  o.session = o.nonce;
  o.unix_ms = unix_ms();
  o.ice = std::move(ice);
  return o;
}

// An offer with nonce N gets an answer with nonce N and session N. A restart with nonce M in
// session N gets a restart_answer with nonce M and session N.
Offer Rendezvous::new_reply(const Offer& to, std::string ice) const {
  Offer a;
  a.kind = to.kind == OfferKind::offer ? OfferKind::answer : OfferKind::restart_answer;
  a.from = id_;
  a.to = to.from;
  a.nonce = to.nonce;
  a.session = to.kind == OfferKind::offer ? to.nonce : to.session;
  a.unix_ms = unix_ms();
  a.ice = std::move(ice);
  return a;
}

task<Result<Rendezvous::Reached>> Rendezvous::reach(EndpointId to,
                                                    std::function<bool()> superseded) {
  auto self = shared_from_this();
  auto context = "dialling " + to.to_hex();
  auto ice = new_session(true);
  auto sdp = co_await ice->local_sdp(kGatherWait);
  if (superseded()) co_return fail("superseded");
  if (!sdp) co_return fail(std::move(sdp.error()).context(context));
  if (sdp->size() > kMaxOfferIce) co_return fail(Error("too many ICE candidates").context(context));
  Offer o = new_offer(OfferKind::offer, to, std::move(*sdp));
  // Shared with dials_, because close() may clear the map while this coroutine is suspended and
  // still reads the entry.
  auto pending = std::make_shared<PendingDial>();
  pending->to = to;
  dials_[o.nonce] = pending;
  co_await online();
  auto sealed = seal_offer(o, key_);
  bool answered = false;
  // Counted from here, so the first gathering and the wait in online() do not shorten the time the
  // peer has to answer.
  const auto give_up = std::chrono::steady_clock::now() + kAnswerWait;
  for (int round = 0; !answered && directory_; ++round) {
    if (superseded()) break;
    // Gathered while the network was down, the offer names no address that the
    // servers saw: gather anew each round, so that the first round after the
    // outage offers what works.
    if (round > 0 && lacks_server_candidates(o.ice)) {
      // The new session replaces the old one only if it gained a server candidate and fits the
      // size limit; otherwise the old offer goes out again.
      auto fresh = new_session(true);
      auto fresh_sdp = co_await fresh->local_sdp(kGatherWait);
      if (directory_ && fresh_sdp && fresh_sdp->size() <= kMaxOfferIce &&
          !lacks_server_candidates(*fresh_sdp)) {
        dials_.erase(o.nonce);
        ice = std::move(fresh);
        // A changed description needs a new nonce: under the old one the peer would take it for a
        // repeat and send its earlier answer again.
        o = new_offer(OfferKind::offer, to, std::move(*fresh_sdp));
        dials_[o.nonce] = pending;
        sealed = seal_offer(o, key_);
        directory_->network_changed();
      }
    }
    auto left = give_up - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero() || !directory_) break;
    log::get(log::kTargetP2p)->debug("offer to {}, round {}", to.to_hex().substr(0, 8), round);
    // Held in a local so that the announcement lasts through this round's wait.
    auto announced = directory_->put(to, sealed);
    // With 300 ms left the wait is 300 ms, not the full kOfferRound. It also ends when the dial is
    // superseded, so the next line checks that an answer really came.
    answered = co_await wait_for([&] { return pending->answer.has_value() || superseded(); },
                                 std::min<std::chrono::steady_clock::duration>(kOfferRound, left));
    answered = answered && pending->answer.has_value();
  }
  dials_.erase(o.nonce);
  if (!directory_) co_return fail("the address lookup is closed", Errc::connection_lost);
  if (superseded()) co_return fail("superseded");
  if (!answered) {
    co_return fail(Error("the peer did not answer the offer", Errc::timed_out).context(context));
  }
  ice->set_remote(std::move(*pending->answer));
  co_return Reached{std::move(ice), o.session};
}

void Rendezvous::look_for_direct(const Reached& reached, const EndpointId& peer) {
  // The shared pointer becomes a weak one in the call, so the search does not keep the session
  // alive.
  asio::co_spawn(strand_, keep_trying_direct(reached.ice, peer, reached.session),
                 log_failure("looking for a direct path"));
}

task<void> Rendezvous::keep_trying_direct(std::weak_ptr<IceSession> weak_ice, EndpointId peer,
                                          Nonce session) {
  auto self = shared_from_this();
  asio::steady_timer t(strand_);
  for (;;) {
    t.expires_after(kDirectRetry);
    co_await t.async_wait(asio::use_awaitable);
    auto ice = weak_ice.lock();
    if (!ice || !directory_) co_return;
    // Skips the round but keeps looping, since a session that is direct now may be on a relay at a
    // later check.
    if (ice->kind() != PathKind::relay || !hooks_.carries_connection(ice)) continue;
    auto sdp = co_await ice->restart(kGatherWait);
    if (!sdp || !directory_) continue;
    Offer r = new_offer(OfferKind::restart, peer, std::move(*sdp));
    // The peer finds the session in its sessions_ by this value; the fresh nonce from new_offer()
    // would match nothing there.
    r.session = session;
    restarts_[r.nonce] = LiveSession{peer, ice};
    auto announced = directory_->put(peer, seal_offer(r, key_));
    ice.reset();  // the session lives by its connections and the kept paths alone
    // on_offer_value() erases the entry when the answer arrives, which ends this wait. Without an
    // answer the entry is erased below, and a later reply finds no match.
    co_await wait_for([&] { return !restarts_.contains(r.nonce); }, kDirectRetry);
    restarts_.erase(r.nonce);
  }
}

task<void> Rendezvous::answer_restart(Offer restart, std::shared_ptr<IceSession> ice) {
  auto self = shared_from_this();
  auto sdp = co_await ice->restart(kGatherWait);
  if (!sdp || !directory_) co_return;
  ice->set_remote(std::move(restart.ice));
  // The ICE text has been moved out of `restart`, but new_reply() reads just its kind, ids, nonce
  // and session.
  Offer a = new_reply(restart, std::move(*sdp));
  // `sealed` stays empty, so a repeat does not send this answer again; the entry keeps the
  // announcement until it ages out.
  answered_.push_back(
      {nullptr, directory_->put(a.to, seal_offer(a, key_)), std::chrono::steady_clock::now()});
}

void Rendezvous::on_offer_value(std::span<const std::uint8_t> blob) {
  if (!directory_) return;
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
  // A message stamped 60 s ahead is accepted now and stays acceptable until 60 s past its stamp,
  // 120 s in all. Forgetting its nonce sooner would let it in twice.
  std::erase_if(seen_, [&](const auto& e) { return now - e.second > 2 * kOfferWindow; });
  // The kind is part of the key because an answer carries the same nonce as its offer.
  if (!seen_.emplace(std::pair{o->nonce, o->kind}, now).second) {
    // A repeated offer: our answer may have been lost on the way.
    if (o->kind != OfferKind::offer) return;
    for (auto& a : answered_) {
      // While the first answer is still being gathered nothing matches here, and the repeat is
      // simply dropped.
      if (a.nonce == o->nonce && a.to == o->from && !a.sealed.empty()) {
        a.answer = directory_->put(a.to, a.sealed);
      }
    }
    return;
  }
  if (o->kind == OfferKind::restart_answer) {
    auto it = restarts_.find(o->nonce);
    // The sender must be the peer the restart went to; knowing the nonce is not enough.
    if (it == restarts_.end() || it->second.peer != o->from) return;
    if (auto ice = it->second.ice.lock()) ice->set_remote(std::move(o->ice));
    restarts_.erase(it);
    signal_.notify_waiters();
    return;
  }
  std::erase_if(sessions_, [](const auto& e) { return e.second.ice.expired(); });
  if (o->kind == OfferKind::restart) {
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
    // The first answer wins; later ones for the same dial are ignored.
    if (it == dials_.end() || it->second->to != o->from || it->second->answer) return;
    it->second->answer = std::move(o->ice);
    signal_.notify_waiters();
    return;
  }
  while (!answered_.empty() && now - answered_.front().at > kAnswerLifetime) answered_.pop_front();
  if (answered_.size() >= kMaxAnswers) return;
  // Counts the offer before its gathering starts; otherwise a burst could pass the limit while no
  // answer is ready yet.
  answered_.push_back({nullptr, nullptr, now});
  asio::co_spawn(strand_, answer_offer(std::move(*o)), log_failure("answering an offer"));
}

task<void> Rendezvous::answer_offer(Offer offer) {
  auto self = shared_from_this();
  auto ice = new_session(false);
  auto sdp = co_await ice->local_sdp(kGatherWait);
  if (!directory_) co_return;
  if (!sdp || sdp->size() > kMaxOfferIce) {
    log::get(log::kTargetP2p)->debug("no answer to an offer: gathering failed");
    co_return;
  }
  ice->set_remote(std::move(offer.ice));
  // Must come before `ice` is moved into answered_ below. This entry is weak and serves later
  // restarts.
  sessions_[offer.nonce] = LiveSession{offer.from, ice};
  Offer a = new_reply(offer, std::move(*sdp));
  auto sealed = seal_offer(a, key_);
  log::get(log::kTargetP2p)->debug("answering {}", a.to.to_hex().substr(0, 8));
  // Braced initializers are evaluated left to right, so put() reads `sealed` before the last field
  // moves it away.
  answered_.push_back({std::move(ice), directory_->put(a.to, sealed),
                       std::chrono::steady_clock::now(), a.nonce, a.to, std::move(sealed)});
}

// Polls every 100 ms and returns without saying whether the DHT answered. The limit runs from
// started_, so a dial made later than 10 s after the start does not wait.
task<void> Rendezvous::online() {
  auto self = shared_from_this();
  asio::steady_timer t(strand_);
  while (directory_ && !directory_->connected() &&
         std::chrono::steady_clock::now() - started_ < kOnlineWait) {
    t.expires_after(100ms);
    co_await t.async_wait(asio::use_awaitable);
  }
}

// Notifies last, so that woken waiters find directory_ null and stop.
void Rendezvous::close() {
  dials_.clear();
  answered_.clear();
  sessions_.clear();
  restarts_.clear();
  directory_.reset();
  signal_.notify_waiters();
}

}  // namespace corvane::p2p
