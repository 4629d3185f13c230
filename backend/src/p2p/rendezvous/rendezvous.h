// Reaching a peer known by its id alone: offers and answers through the DHT,
// each carrying an ICE session's description.
//
// Flow (all on the endpoint's strand):
//  1. reach() gathers an ICE session, seals an offer to the peer's key and puts
//     it on the DHT, again every kOfferRound (gathering anew while the offer
//     names no address the servers saw), until the peer's answer (same nonce,
//     signed by the id dialled) arrives; then the session has both sides and
//     QUIC can run over it.
//  2. An offer for us gets a session of our own and an answer; QUIC packets
//     arriving over it go to the endpoint's sink. Offers that do not open and
//     verify, are older than kOfferWindow or repeat a nonce are dropped (a
//     repeated offer gets our answer again: it may have been lost); with
//     kMaxAnswers answered in the last kAnswerLifetime we ignore offers.
//  3. look_for_direct(): while a session runs over a relay, the dialler
//     restarts ICE every kDirectRetry; the peer answers the restart of a
//     session it answered, and both keep the pair they have until a better one
//     is found.
//  4. close() drops every offer, answer and session held.
#pragma once

#include <array>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <asio/ip/address.hpp>

#include "base/endpoint_id.h"
#include "base/error.h"
#include "p2p/ice/ice_session.h"
#include "p2p/rendezvous/dht_directory.h"
#include "p2p/rendezvous/discovery_config.h"
#include "p2p/rendezvous/offer.h"
#include "p2p/strand.h"
#include "runtime/notify.h"

namespace corvane::p2p {

class Rendezvous : public std::enable_shared_from_this<Rendezvous> {
 public:
  using Nonce = std::array<std::uint8_t, 16>;

  static constexpr std::size_t kMaxAnswers = 64;
  static constexpr auto kAnswerLifetime = std::chrono::seconds(30);
  static constexpr auto kOfferWindow = std::chrono::seconds(60);
  static constexpr auto kAnswerWait = std::chrono::seconds(15);
  // An unanswered offer is put again after this: a healthy DHT delivers well
  // within it, and one that recovers from an outage loses puts for a while.
  static constexpr auto kOfferRound = std::chrono::seconds(1);
  static constexpr auto kOnlineWait = std::chrono::seconds(10);
  // While a session runs over a relay, an ICE restart this often looks for a direct pair.
  static constexpr auto kDirectRetry = std::chrono::seconds(8);

  // What the endpoint lends: where its socket is (ICE binds beside it), where
  // packets over a session go, and whether a session still carries a connection.
  struct Hooks {
    asio::ip::address local;
    IceSession::Sink sink;
    std::function<bool(const std::shared_ptr<PacketPath>&)> carries_connection;
  };

  // An answered session, named by the nonce of the offer that began it.
  struct Reached {
    std::shared_ptr<IceSession> ice;
    Nonce session{};
  };

  static Result<std::shared_ptr<Rendezvous>> start(const Strand& strand, const SecretKey& key,
                                                   DiscoveryConfig config, Hooks hooks);
  Rendezvous(const Rendezvous&) = delete;
  Rendezvous& operator=(const Rendezvous&) = delete;

  // Strand coroutines. `superseded` is asked before every step: once it holds,
  // the offer stops and reach() fails. Call recheck() when its answer may have changed.
  task<Result<Reached>> reach(EndpointId to, std::function<bool()> superseded);
  // Until the DHT answers, at most kOnlineWait after start: a put made before it
  // knows any node only goes out at its next refresh.
  task<void> online();
  // Strand.
  void look_for_direct(const Reached& reached, const EndpointId& peer);
  void recheck() { signal_.notify_waiters(); }
  void close();

 private:
  Rendezvous(const Strand& strand, const SecretKey& key, DiscoveryConfig config, Hooks hooks);
  std::shared_ptr<IceSession> new_session(bool controlling);
  // Servers are configured, but the gathered description names no candidate they gave.
  bool lacks_server_candidates(const std::string& sdp) const;
  // An offer or restart of ours, with a fresh nonce and the time stamp of now.
  Offer new_offer(OfferKind kind, const EndpointId& to, std::string ice) const;
  // Our answer to an offer or a restart: it repeats the nonce and names the session.
  Offer new_reply(const Offer& to, std::string ice) const;
  void on_offer_value(std::span<const std::uint8_t> blob);
  task<void> answer_offer(Offer offer);
  task<void> answer_restart(Offer restart, std::shared_ptr<IceSession> ice);
  task<void> keep_trying_direct(std::weak_ptr<IceSession> ice, EndpointId peer, Nonce session);
  // Waits on signal_ until `done()` or the deadline; true when done.
  template <typename F>
  task<bool> wait_for(F done, std::chrono::steady_clock::duration deadline);

  Strand strand_;
  SecretKey key_;
  EndpointId id_;
  DiscoveryConfig config_;
  Hooks hooks_;
  std::unique_ptr<DhtDirectory> directory_;  // none once closed
  std::chrono::steady_clock::time_point started_;
  runtime::Notify signal_;  // every waiter here, each checks its own condition

  struct PendingDial {
    EndpointId to;
    std::optional<std::string> answer;
  };
  std::map<Nonce, std::shared_ptr<PendingDial>> dials_;
  struct Answered {
    std::shared_ptr<IceSession> ice;  // until an attempt over it holds it, or kAnswerLifetime
    std::unique_ptr<DhtDirectory::Announcement> answer;
    std::chrono::steady_clock::time_point at;
    Nonce nonce{};  // of the offer answered
    EndpointId to;
    std::vector<std::uint8_t> sealed;  // the answer, put again when the offer comes again
  };
  std::deque<Answered> answered_;
  struct LiveSession {
    EndpointId peer;
    std::weak_ptr<IceSession> ice;
  };
  std::map<Nonce, LiveSession> sessions_;  // answered sessions, by the offer's nonce
  std::map<Nonce, LiveSession> restarts_;  // our restarts waiting for their answer
  std::map<std::pair<Nonce, OfferKind>, std::chrono::steady_clock::time_point> seen_;
};

}  // namespace corvane::p2p
