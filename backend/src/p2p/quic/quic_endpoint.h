// The endpoint: one UDP socket, the table of connection ids, dialling, incoming
// attempts, and closing everything.
//
// Flow (all on the strand):
//  1. receive_loop waits until the socket is readable, reads up to 64 packets
//     at a time, and routes each by destination connection id to its
//     QuicConnection; then flushes each connection it touched once.
//  2. A client Initial for an unknown id gets a server connection that reads it
//     but is held: it sends nothing. Only when the packet decrypted and carried
//     the client's first TLS message does it become an Attempt (at most
//     kMaxAttempts held at once); anything else unknown is dropped.
//  3. accept_attempt() releases the held connection into its handshake;
//     refuse() answers CONNECTION_REFUSED and forgets it.
//  4. A short-header packet for an unknown id is either a stateless reset for
//     one of our connections (its id is random, so it is offered to the
//     connections with that peer address) or comes from a peer that still talks
//     to a connection of our previous run: that peer gets a stateless reset. At
//     most kMaxResetsPerSecond such packets are looked at; the reset secret
//     derives from our key, so the tokens of the previous run match.
//  5. An id that the lookup does not know is reached through the rendezvous:
//     QUIC runs over the ICE session its offer got answered. QUIC packets over a
//     session that it answered for a peer enter as in 2.
//  6. A connection over an ICE session that ended without either side closing
//     it (its path went silent) leaves the session kept for kKeepIce, on both
//     sides: libnice keeps its pair, so once the path carries again a new QUIC
//     handshake over it needs no offer. A dial to that peer runs QUIC over the
//     kept session and an offer at once; the first handshake to complete wins,
//     and the other ends before its last message, so the peer never holds two
//     new connections from one dial.
//  7. close() closes every connection, refuses every attempt, ends
//     next_attempt(), and closes the socket.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/ip/udp.hpp>

#include <array>
#include <chrono>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/endpoint_id.h"
#include "p2p/endpoint_values.h"
#include "p2p/ice/ice_session.h"
#include "p2p/quic/tls_identity.h"
#include "p2p/quic/udp_socket.h"
#include "p2p/rendezvous/lookup.h"
#include "p2p/rendezvous/rendezvous.h"
#include "p2p/strand.h"
#include "runtime/notify.h"

namespace corvane::p2p {

class QuicConnection;

// Our own connection ids have this length, so short headers can be parsed.
inline constexpr std::size_t kCidLen = 16;

struct CidKey {
  std::uint8_t len = 0;
  std::array<std::uint8_t, 20> b{};
  static CidKey of(const std::uint8_t* p, std::size_t n) {
    CidKey k;
    k.len = static_cast<std::uint8_t>(n > 20 ? 20 : n);
    std::memcpy(k.b.data(), p, k.len);
    return k;
  }
  bool operator==(const CidKey&) const = default;
};
struct CidHash {
  std::size_t operator()(const CidKey& k) const noexcept {
    std::size_t h;
    std::memcpy(&h, k.b.data(), sizeof h);
    return h ^ k.len;
  }
};

class QuicEndpoint : public std::enable_shared_from_this<QuicEndpoint> {
 public:
  static constexpr std::size_t kMaxAttempts = 64;
  static constexpr std::size_t kMaxConnections = 4096;
  static constexpr auto kAttemptLifetime = std::chrono::seconds(10);
  static constexpr int kMaxResetsPerSecond = 64;
  // Each new attempt costs a TLS session before we know it is real.
  static constexpr int kMaxNewAttemptsPerSecond = 256;

  struct Attempt {
    std::shared_ptr<QuicConnection> conn;  // held: it has answered nothing yet
    std::chrono::steady_clock::time_point at;
  };

  // How long the ICE session of a connection that died stays for a new one: the
  // outages a tunnel should ride out (Wi-Fi roaming, a router's restart) end well
  // within it, and NAT and TURN state outlive it.
  static constexpr auto kKeepIce = std::chrono::seconds(60);

  static Result<std::shared_ptr<QuicEndpoint>> bind(asio::any_io_executor ex, const SecretKey& key,
                                                    std::shared_ptr<Lookup> lookup,
                                                    std::vector<std::string> alpns,
                                                    BindOptions options,
                                                    std::optional<DiscoveryConfig> discovery);
  QuicEndpoint(const QuicEndpoint&) = delete;
  QuicEndpoint& operator=(const QuicEndpoint&) = delete;
  ~QuicEndpoint();

  // Any thread.
  const EndpointId& id() const { return id_; }
  const std::string& local_address() const { return local_text_; }
  const Strand& strand() const { return strand_; }
  const BindOptions& options() const { return options_; }
  const std::vector<std::string>& alpns() const { return alpns_; }
  gnutls_certificate_credentials_t credentials() const { return tls_.credentials(); }
  const std::array<std::uint8_t, 32>& reset_secret() const { return reset_secret_; }

  // Strand coroutines.
  task<Result<std::shared_ptr<QuicConnection>>> connect(EndpointId id, std::string alpn);
  task<std::optional<Attempt>> next_attempt();
  task<Result<std::shared_ptr<QuicConnection>>> accept_attempt(Attempt a);
  task<void> close();
  task<void> online();
  // Strand.
  void refuse(const Attempt& a);
  // Packets that arrived over an ICE session: each read, then one flush per connection.
  void receive_on_path(const std::shared_ptr<IceSession>& ice,
                       std::span<const std::span<const std::uint8_t>> packets);
  void start();

  // Strand; for connections.
  TxBatch& tx() { return *tx_; }
  void send(const asio::ip::udp::endpoint& to, const asio::ip::address& from) {
    socket_.send(to, *tx_, from);
  }
  const asio::ip::udp::endpoint& local() const { return socket_.local(); }
  bool add_cid(const CidKey& k, const std::shared_ptr<QuicConnection>& c);
  void remove_cid(const CidKey& k);
  void forget(const std::shared_ptr<QuicConnection>& c);
  // An established connection to `peer` over `path` ended without a close by
  // either side: the path is kept for a new connection (6).
  void keep_path(const EndpointId& peer, std::shared_ptr<PacketPath> path);

 private:
  QuicEndpoint(asio::any_io_executor ex, TlsIdentity tls);
  task<void> receive_loop();
  void route(const asio::ip::udp::endpoint& from, const asio::ip::address& to,
             std::span<const std::uint8_t> pkt,
             std::vector<std::shared_ptr<QuicConnection>>& touched);
  void new_attempt(const asio::ip::udp::endpoint& from, const asio::ip::address& to,
                   std::span<const std::uint8_t> pkt, std::shared_ptr<PacketPath> path = nullptr);
  // Its own copies of `id` and `alpn`: a dial over a kept path may outlive the caller.
  task<Result<std::shared_ptr<QuicConnection>>> finish_dial(std::shared_ptr<QuicConnection> conn,
                                                            EndpointId id, std::string alpn);
  struct DialRace;
  // A dial to a peer known by id alone: over a kept path and by offer at once (6).
  task<Result<std::shared_ptr<QuicConnection>>> connect_by_ice(EndpointId id, std::string alpn);
  // `race`: the attempt over a kept path that runs beside this dial, if any.
  task<Result<std::shared_ptr<QuicConnection>>> connect_by_offer(
      EndpointId id, std::string alpn, std::shared_ptr<DialRace> race = nullptr);
  // The kept path to `id` while its time lasts.
  std::shared_ptr<PacketPath> kept_path(const EndpointId& id);
  void drop_expired_paths();
  bool carries_connection(const std::shared_ptr<PacketPath>& path) const;
  // Wakes every waiter here and in the rendezvous: a dial's race moved on.
  void wake();
  void unknown_short(const asio::ip::udp::endpoint& from, const asio::ip::address& to,
                     std::span<const std::uint8_t> pkt);

  Strand strand_;
  TlsIdentity tls_;
  UdpSocket socket_;
  EndpointId id_;
  std::string local_text_;
  std::shared_ptr<Lookup> lookup_;
  std::vector<std::string> alpns_;
  BindOptions options_;
  std::array<std::uint8_t, 32> reset_secret_{};
  SecretKey key_;
  std::optional<DiscoveryConfig> discovery_;
  std::shared_ptr<Rendezvous> rendezvous_;  // none without discovery, or once closed
  struct KeptPath {
    std::shared_ptr<PacketPath> path;
    std::chrono::steady_clock::time_point until;
  };
  std::map<EndpointId, KeptPath> kept_;
  std::unique_ptr<RxBatch> rx_;
  std::unique_ptr<TxBatch> tx_;

  bool closed_ = false;
  runtime::Notify signal_;  // every waiter on the strand, each checks its own condition
  std::unordered_map<CidKey, std::shared_ptr<QuicConnection>, CidHash> by_cid_;
  std::unordered_set<std::shared_ptr<QuicConnection>> conns_;
  std::deque<Attempt> attempts_;  // waiting for next_attempt()
  std::size_t held_ = 0;          // attempts queued or handed out, not yet accepted or refused
  std::chrono::steady_clock::time_point reset_window_{}, attempt_window_{};
  int resets_in_window_ = 0, attempts_in_window_ = 0;
};

}  // namespace corvane::p2p
