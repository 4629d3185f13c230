#include "p2p/quic/quic_endpoint.h"

#include <ngtcp2/ngtcp2_crypto.h>
#include <sodium.h>

#include <asio/redirect_error.hpp>

#include <algorithm>

#include "base/log.h"
#include "p2p/log_failure.h"
#include "p2p/quic/quic_connection.h"
#include "p2p/quic/udp_address.h"

namespace corvane::p2p {
namespace {

using asio::ip::udp;

int verify_trampoline(gnutls_session_t s) {
  auto* ref = static_cast<ngtcp2_crypto_conn_ref*>(gnutls_session_get_ptr(s));
  if (!ref) return GNUTLS_E_CERTIFICATE_ERROR;
  return static_cast<QuicConnection*>(ref->user_data)->on_verify(s);
}

// A wait that is cancelled (the caller's deadline) must not leave a half-open
// connection behind until the handshake timeout.
task<Result<void>> handshake_or_close(std::shared_ptr<QuicConnection> conn) {
  try {
    co_return co_await conn->handshake();
  } catch (...) {
    conn->close(0, "");
    throw;
  }
}

}  // namespace

QuicEndpoint::QuicEndpoint(asio::any_io_executor ex, TlsIdentity tls)
    : strand_(asio::make_strand(ex)),
      tls_(std::move(tls)),
      rx_(std::make_unique<RxBatch>()),
      tx_(std::make_unique<TxBatch>()) {}

QuicEndpoint::~QuicEndpoint() = default;

Result<std::shared_ptr<QuicEndpoint>> QuicEndpoint::bind(
    asio::any_io_executor ex, const SecretKey& key, std::shared_ptr<Lookup> lookup,
    std::vector<std::string> alpns, BindOptions options, std::optional<DiscoveryConfig> discovery) {
  if (alpns.empty()) return fail("no protocol names given");
  for (const auto& a : alpns) {
    if (a.empty() || a.size() > 255) return fail("invalid protocol name \"" + a + "\"");
  }
  auto at = parse_udp_address(options.bind_address);
  if (!at) return fail(std::move(at.error()));
  auto tls = TlsIdentity::create(key, verify_trampoline);
  if (!tls) return fail(std::move(tls.error()).context("creating the TLS identity"));
  std::shared_ptr<QuicEndpoint> ep(new QuicEndpoint(ex, std::move(*tls)));
  auto sock = UdpSocket::bind(ep->strand_, *at);
  if (!sock) return fail(std::move(sock.error()));
  ep->socket_ = std::move(*sock);
  ep->id_ = key.public_id();
  ep->local_text_ = format_udp_address(ep->socket_.local());
  ep->lookup_ = std::move(lookup);
  ep->alpns_ = std::move(alpns);
  ep->options_ = std::move(options);
  ep->key_ = key;
  ep->discovery_ = std::move(discovery);
  // Keyed by the seed: the same identity gives the same reset tokens after a restart.
  static constexpr char kResetContext[] = "corvane stateless reset secret 1";
  crypto_generichash(ep->reset_secret_.data(), ep->reset_secret_.size(),
                     reinterpret_cast<const unsigned char*>(kResetContext),
                     sizeof kResetContext - 1, key.seed().data(), key.seed().size());
  return ep;
}

void QuicEndpoint::start() {
  asio::co_spawn(strand_, receive_loop(), log_failure("the endpoint's receive loop"));
  if (!discovery_) return;
  std::weak_ptr<QuicEndpoint> weak = shared_from_this();
  Rendezvous::Hooks hooks{socket_.local().address(),
                          [weak](const std::shared_ptr<IceSession>& s,
                                 std::span<const std::span<const std::uint8_t>> packets) {
                            if (auto ep = weak.lock()) ep->receive_on_path(s, packets);
                          },
                          [weak](const std::shared_ptr<PacketPath>& path) {
                            auto ep = weak.lock();
                            return ep && ep->carries_connection(path);
                          }};
  auto r = Rendezvous::start(strand_, key_, *discovery_, std::move(hooks));
  if (r) {
    rendezvous_ = std::move(*r);
  } else {
    log::get(log::kTargetP2p)->error("no address lookup: {}", r.error().to_string());
  }
}

task<void> QuicEndpoint::receive_loop() {
  auto self = shared_from_this();
  std::vector<std::shared_ptr<QuicConnection>> touched;
  while (!closed_) {
    asio::error_code ec;
    co_await socket_.socket().async_wait(udp::socket::wait_read,
                                         asio::redirect_error(asio::use_awaitable, ec));
    if (ec || closed_) break;
    // A few batches, then back to the strand's queue so timers and callers get a turn.
    for (int round = 0; round < 4 && !closed_; ++round) {
      std::size_t n = socket_.receive(*rx_);
      udp::endpoint from;
      for (std::size_t i = 0, last = RxBatch::kMessages; i < n; ++i) {
        const std::size_t m = rx_->message[i];
        if (m != last) {
          // A coalesced message's packets share their sender: its address is read once.
          if (rx_->from_len[m] > from.capacity()) continue;
          std::memcpy(from.data(), &rx_->from[m], rx_->from_len[m]);
          from.resize(rx_->from_len[m]);
          last = m;
        }
        route(from, rx_->to[m], rx_->packet[i], touched);
      }
      for (auto& c : touched) {
        c->touched = false;
        c->flush();
      }
      touched.clear();
      if (!rx_->more) break;
    }
  }
}

void QuicEndpoint::route(const udp::endpoint& from, const asio::ip::address& to,
                         std::span<const std::uint8_t> pkt,
                         std::vector<std::shared_ptr<QuicConnection>>& touched) {
  ngtcp2_version_cid vc;
  int rv = ngtcp2_pkt_decode_version_cid(&vc, pkt.data(), pkt.size(), kCidLen);
  if (rv != 0) return;  // garbage, or a version we do not speak
  CidKey dcid = CidKey::of(vc.dcid, vc.dcidlen);
  auto it = by_cid_.find(dcid);
  if (it != by_cid_.end()) {
    auto c = it->second;
    c->read(from, pkt);
    if (!c->touched && !c->is_closed()) {
      c->touched = true;
      touched.push_back(std::move(c));
    }
    return;
  }
  if ((pkt[0] & 0x80) == 0) {
    unknown_short(from, to, pkt);
  } else {
    new_attempt(from, to, pkt);
  }
}

void QuicEndpoint::unknown_short(const udp::endpoint& from, const asio::ip::address& to,
                                 std::span<const std::uint8_t> pkt) {
  if (closed_) return;
  auto now = std::chrono::steady_clock::now();
  if (now - reset_window_ >= std::chrono::seconds(1)) {
    reset_window_ = now;
    resets_in_window_ = 0;
  }
  if (++resets_in_window_ > kMaxResetsPerSecond) return;
  bool ours = false;
  for (auto it = conns_.begin(); it != conns_.end();) {
    auto c = *it++;  // read() may end the connection and erase it
    if (c->is_closed() || c->remote() != from) continue;
    ours = true;
    c->read(from, pkt);
  }
  if (ours) return;  // a reset for us, or noise from a live peer: never answered with a reset
  // Smaller than what provoked it, so two endpoints cannot reset each other forever.
  constexpr std::size_t kMinTrigger = 43;
  if (pkt.size() < kMinTrigger || pkt.size() < 1 + kCidLen) return;
  ngtcp2_cid cid;
  ngtcp2_cid_init(&cid, pkt.data() + 1, kCidLen);
  std::uint8_t token[NGTCP2_STATELESS_RESET_TOKENLEN];
  if (ngtcp2_crypto_generate_stateless_reset_token(token, reset_secret_.data(),
                                                   reset_secret_.size(), &cid) != 0) {
    return;
  }
  std::uint8_t rand[23];
  std::size_t randlen = std::min(sizeof rand, pkt.size() - 2 - NGTCP2_STATELESS_RESET_TOKENLEN);
  randombytes_buf(rand, randlen);
  TxBatch& b = *tx_;
  ngtcp2_ssize n = ngtcp2_pkt_write_stateless_reset(b.next(), TxBatch::kSize, token, rand, randlen);
  if (n <= 0) return;
  b.commit(static_cast<std::size_t>(n));
  socket_.send(from, b, to);
}

void QuicEndpoint::new_attempt(const udp::endpoint& from, const asio::ip::address& to,
                               std::span<const std::uint8_t> pkt,
                               std::shared_ptr<PacketPath> path) {
  if (closed_) return;
  ngtcp2_pkt_hd hd;
  if (ngtcp2_accept(&hd, pkt.data(), pkt.size()) != 0) return;  // not a client Initial
  auto now = std::chrono::steady_clock::now();
  while (!attempts_.empty() && now - attempts_.front().at > kAttemptLifetime) {
    refuse(attempts_.front());
    attempts_.pop_front();
  }
  if (held_ >= kMaxAttempts || conns_.size() >= kMaxConnections) return;
  if (now - attempt_window_ >= std::chrono::seconds(1)) {
    attempt_window_ = now;
    attempts_in_window_ = 0;
  }
  if (++attempts_in_window_ > kMaxNewAttemptsPerSecond) return;  // the client retransmits
  // Answer from the address the client wrote to (known when bound to a wildcard).
  udp::endpoint local = path ? path->local() : socket_.local();
  if (!path && !to.is_unspecified()) local.address(to);
  auto c = QuicConnection::server(shared_from_this(), local, from, hd, std::move(path));
  if (!c) return;
  auto conn = std::move(*c);
  conn->read(from, pkt);
  if (!conn->heard_client_hello() || conn->is_closed()) {
    conn->discard();  // not decryptable or not TLS: nothing was sent, nothing is kept
    return;
  }
  ++held_;
  attempts_.push_back({std::move(conn), now});
  signal_.notify_waiters();
}

bool QuicEndpoint::add_cid(const CidKey& k, const std::shared_ptr<QuicConnection>& c) {
  if (!by_cid_.emplace(k, c).second) return false;
  conns_.insert(c);
  return true;
}

void QuicEndpoint::remove_cid(const CidKey& k) {
  by_cid_.erase(k);
}

void QuicEndpoint::forget(const std::shared_ptr<QuicConnection>& c) {
  conns_.erase(c);
}

task<Result<std::shared_ptr<QuicConnection>>> QuicEndpoint::connect(EndpointId id,
                                                                    std::string alpn) {
  auto self = shared_from_this();
  if (closed_) co_return fail("the endpoint is closed", Errc::connection_lost);
  if (alpn.empty() || alpn.size() > 255) co_return fail("invalid protocol name \"" + alpn + "\"");
  if (conns_.size() >= kMaxConnections) co_return fail("too many connections");
  auto remote = lookup_ ? lookup_->resolve(id) : std::nullopt;
  if (!remote) {
    if (rendezvous_) co_return co_await connect_by_ice(id, std::move(alpn));
    co_return fail("no address known for endpoint " + id.to_hex());
  }
  if (remote->address().is_v4() && socket_.local().address().is_v6()) {
    *remote = udp::endpoint(
        asio::ip::make_address_v6(asio::ip::v4_mapped, remote->address().to_v4()), remote->port());
  }
  auto c = QuicConnection::client(self, *remote, id, alpn);
  if (!c) co_return fail(std::move(c.error()).context("dialling " + id.to_hex()));
  co_return co_await finish_dial(std::move(*c), id, alpn);
}

task<Result<std::shared_ptr<QuicConnection>>> QuicEndpoint::finish_dial(
    std::shared_ptr<QuicConnection> conn, EndpointId id, std::string alpn) {
  auto self = shared_from_this();
  auto r = co_await handshake_or_close(conn);
  if (!r) {
    conn->close(0, "");
    co_return fail(std::move(r.error()).context("dialling " + id.to_hex()));
  }
  if (conn->alpn() != alpn) {
    conn->close(0, "");
    co_return fail("the peer does not offer the protocol name \"" + alpn + "\"", Errc::refused);
  }
  kept_.erase(id);  // the new connection holds its own path
  co_return conn;
}

task<std::optional<QuicEndpoint::Attempt>> QuicEndpoint::next_attempt() {
  auto self = shared_from_this();
  for (;;) {
    if (closed_) co_return std::nullopt;
    auto now = std::chrono::steady_clock::now();
    while (!attempts_.empty()) {
      Attempt a = std::move(attempts_.front());
      attempts_.pop_front();
      if (now - a.at > kAttemptLifetime || a.conn->is_closed()) {
        refuse(a);  // the client gave up long ago
        continue;
      }
      co_return a;
    }
    co_await signal_.notified();
  }
}

task<Result<std::shared_ptr<QuicConnection>>> QuicEndpoint::accept_attempt(Attempt a) {
  auto self = shared_from_this();
  --held_;
  if (closed_) co_return fail("the endpoint is closed", Errc::connection_lost);
  auto conn = std::move(a.conn);
  conn->release();
  auto r = co_await handshake_or_close(conn);
  if (!r) co_return fail(std::move(r.error()).context("accepting a connection"));
  kept_.erase(conn->remote_id());
  co_return conn;
}

void QuicEndpoint::refuse(const Attempt& a) {
  --held_;
  a.conn->refuse();
}

task<void> QuicEndpoint::close() {
  auto self = shared_from_this();
  if (closed_) co_return;
  closed_ = true;
  while (!attempts_.empty()) {
    refuse(attempts_.front());
    attempts_.pop_front();
  }
  auto all = std::vector<std::shared_ptr<QuicConnection>>(conns_.begin(), conns_.end());
  for (auto& c : all) c->shut_down();
  by_cid_.clear();
  conns_.clear();
  socket_.close();
  kept_.clear();
  if (rendezvous_) rendezvous_->close();
  rendezvous_.reset();
  signal_.notify_waiters();
}

}  // namespace corvane::p2p
