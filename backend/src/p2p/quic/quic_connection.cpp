/*
 * Binds one ngtcp2 connection to one GnuTLS session and keeps the endpoint's table of connection
 * ids in step with it. client() and server() create the ngtcp2 connection first, then the TLS
 * session that is attached to it, and register ids last. ngtcp2 then calls plain functions that
 * cast its user pointer back to the object, whose handlers update streams, state and path health
 * and wake the coroutines waiting on signal_. The endings meet in set_closed, which records the
 * first cause and either waits out the peer's late packets or takes the connection out of the
 * endpoint at once.
 */
#include "p2p/quic/quic_connection.h"

#include <ngtcp2/ngtcp2_crypto_gnutls.h>
#include <sodium.h>

#include <algorithm>
#include <cstring>

#include "p2p/quic/quic_endpoint.h"
#include "p2p/quic/quic_support.h"
#include "p2p/quic/tls_identity.h"

// Creating a connection, the TLS session, the ngtcp2 callbacks, and ending.
namespace corvane::p2p {
namespace {

using namespace std::chrono_literals;
using namespace quic;
using asio::ip::udp;

// Initial credit for data we have not read yet. Four streams with full windows (4 × 256 KiB = 1
// MiB) use up the connection's credit, so a fifth can bring nothing until more is granted.
constexpr std::uint64_t kStreamWindow = 256 * 1024;
constexpr std::uint64_t kConnWindow = 1024 * 1024;
constexpr std::uint64_t kMaxStreams = 100;
// As long as the node's dial deadline: a dial probes on (at most half a second apart)
// until the peer answers, however long it was gone.
constexpr auto kHandshakeTimeout = 20s;
// Sets the first probe timeout before a round trip was measured: QUIC takes the variation as half
// of this, so 50 ms + 4 × 25 ms = 150 ms.
constexpr auto kInitialRtt = 50ms;

// ngtcp2 counts time in unsigned nanoseconds; a negative duration would wrap to a huge one.
std::uint64_t ns(std::chrono::nanoseconds d) {
  return static_cast<std::uint64_t>(d.count());
}

// The pointer is the c.get() given to ngtcp2 at creation. It owns nothing and stays valid because
// the destructor deletes the ngtcp2 connection.
QuicConnection* self(void* user_data) {
  return static_cast<QuicConnection*>(user_data);
}

// ---- ngtcp2 trampolines ----

void cb_rand(std::uint8_t* dest, std::size_t len, const ngtcp2_rand_ctx*) {
  randombytes_buf(dest, len);
}
// In the callbacks that return int, a nonzero value makes the running ngtcp2 call fail and so ends
// the connection. Handlers therefore return 0 for a stream they no longer know.
int cb_get_new_cid(ngtcp2_conn*, ngtcp2_cid* cid, std::uint8_t* token, std::size_t len, void* u) {
  return self(u)->on_new_cid(cid, token, len);
}
int cb_remove_cid(ngtcp2_conn*, const ngtcp2_cid* cid, void* u) {
  return self(u)->on_remove_cid(cid);
}
int cb_handshake_completed(ngtcp2_conn*, void* u) {
  return self(u)->on_handshake_completed();
}
int cb_handshake_confirmed(ngtcp2_conn*, void* u) {
  return self(u)->on_handshake_confirmed();
}
int cb_stream_open(ngtcp2_conn*, std::int64_t id, void* u) {
  return self(u)->on_stream_open(id);
}
int cb_recv_stream_data(ngtcp2_conn*, std::uint32_t flags, std::int64_t id, std::uint64_t,
                        const std::uint8_t* data, std::size_t len, void* u, void*) {
  return self(u)->on_stream_data(flags, id, {data, len});
}
int cb_acked_stream_data(ngtcp2_conn*, std::int64_t id, std::uint64_t offset, std::uint64_t len,
                         void* u, void*) {
  return self(u)->on_stream_acked(id, offset, len);
}
// The error code means something only when the flag is set, so just the flag's presence is passed
// on.
int cb_stream_close(ngtcp2_conn*, std::uint32_t flags, std::int64_t id, std::uint64_t, void* u,
                    void*) {
  return self(u)->on_stream_close(id, (flags & NGTCP2_STREAM_CLOSE_FLAG_APP_ERROR_CODE_SET) != 0);
}
int cb_stream_reset(ngtcp2_conn*, std::int64_t id, std::uint64_t, std::uint64_t, void* u, void*) {
  return self(u)->on_stream_reset(id);
}
int cb_stream_stop_sending(ngtcp2_conn*, std::int64_t id, std::uint64_t, void* u, void*) {
  return self(u)->on_stream_stop_sending(id);
}
int cb_extend_max_stream_data(ngtcp2_conn*, std::int64_t id, std::uint64_t, void* u, void*) {
  return self(u)->on_stream_credit(id);
}
int cb_extend_max_streams(ngtcp2_conn*, std::uint64_t, void* u) {
  self(u)->wake();
  return 0;
}
int cb_recv_datagram(ngtcp2_conn*, std::uint32_t, const std::uint8_t* data, std::size_t len,
                     void* u) {
  return self(u)->on_datagram({data, len});
}
int cb_ack_datagram(ngtcp2_conn*, std::uint64_t id, void* u) {
  self(u)->on_datagram_acked(id);
  return 0;
}
int cb_lost_datagram(ngtcp2_conn*, std::uint64_t id, void* u) {
  self(u)->on_datagram_lost(id);
  return 0;
}

// The connection is told before the library's handler runs, because that handler feeds the bytes
// to GnuTLS and can move the handshake on.
int cb_recv_crypto_data(ngtcp2_conn* conn, ngtcp2_crypto_level level, std::uint64_t offset,
                        const std::uint8_t* data, std::size_t len, void* u) {
  self(u)->on_crypto_data();
  return ngtcp2_crypto_recv_crypto_data_cb(conn, level, offset, data, len, u);
}

// The way back from a TLS session to its ngtcp2 connection: the session's pointer is conn_ref_,
// and that leads to the object.
ngtcp2_conn* get_conn(ngtcp2_crypto_conn_ref* ref) {
  return static_cast<QuicConnection*>(ref->user_data)->native();
}

// The role decides three entries: a client makes the first Initial and handles Retry, a server
// derives its keys from the client's first Initial. Entries left null are events that need no
// action of ours.
ngtcp2_callbacks make_callbacks(bool server) {
  ngtcp2_callbacks cb{};
  cb.client_initial = server ? nullptr : ngtcp2_crypto_client_initial_cb;
  cb.recv_client_initial = server ? ngtcp2_crypto_recv_client_initial_cb : nullptr;
  cb.recv_crypto_data = cb_recv_crypto_data;
  cb.handshake_completed = cb_handshake_completed;
  cb.recv_version_negotiation = nullptr;
  cb.encrypt = ngtcp2_crypto_encrypt_cb;
  cb.decrypt = ngtcp2_crypto_decrypt_cb;
  cb.hp_mask = ngtcp2_crypto_hp_mask_cb;
  cb.recv_stream_data = cb_recv_stream_data;
  cb.acked_stream_data_offset = cb_acked_stream_data;
  cb.stream_open = cb_stream_open;
  cb.stream_close = cb_stream_close;
  cb.recv_stateless_reset = nullptr;
  cb.recv_retry = server ? nullptr : ngtcp2_crypto_recv_retry_cb;
  cb.extend_max_local_streams_bidi = cb_extend_max_streams;
  cb.extend_max_local_streams_uni = nullptr;
  cb.rand = cb_rand;
  cb.get_new_connection_id = cb_get_new_cid;
  cb.remove_connection_id = cb_remove_cid;
  cb.update_key = ngtcp2_crypto_update_key_cb;
  cb.path_validation = nullptr;
  cb.select_preferred_addr = nullptr;
  cb.stream_reset = cb_stream_reset;
  cb.extend_max_remote_streams_bidi = nullptr;
  cb.extend_max_remote_streams_uni = nullptr;
  cb.extend_max_stream_data = cb_extend_max_stream_data;
  cb.dcid_status = nullptr;
  cb.handshake_confirmed = cb_handshake_confirmed;
  cb.recv_new_token = nullptr;
  cb.delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb;
  cb.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
  cb.recv_datagram = cb_recv_datagram;
  cb.ack_datagram = cb_ack_datagram;
  cb.lost_datagram = cb_lost_datagram;
  cb.get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb;
  cb.stream_stop_sending = cb_stream_stop_sending;
  cb.version_negotiation = ngtcp2_crypto_version_negotiation_cb;
  return cb;
}

// The defaults must be filled in first, since they overwrite the whole struct. initial_ts has to
// come from the same clock as the times passed to later ngtcp2 calls.
ngtcp2_settings make_settings() {
  ngtcp2_settings s;
  ngtcp2_settings_default(&s);
  s.initial_ts = now_ns();
  s.max_tx_udp_payload_size = kMaxUdpPayload;
  s.handshake_timeout = ns(kHandshakeTimeout);
  s.initial_rtt = ns(kInitialRtt);
  return s;
}

// These limits bind what the peer may send us, not what we send. Zero for unidirectional streams
// forbids them, and a nonzero datagram frame size is what announces datagram support; the packet
// size still bounds each datagram.
ngtcp2_transport_params make_params(const BindOptions& o) {
  ngtcp2_transport_params p;
  ngtcp2_transport_params_default(&p);
  p.initial_max_stream_data_bidi_local = kStreamWindow;
  p.initial_max_stream_data_bidi_remote = kStreamWindow;
  p.initial_max_stream_data_uni = 0;
  p.initial_max_data = kConnWindow;
  p.initial_max_streams_bidi = kMaxStreams;
  p.initial_max_streams_uni = 0;
  p.max_idle_timeout = ns(o.idle_timeout);
  p.max_datagram_frame_size = 65535;
  return p;
}

// The ceiling is the one make_settings gives ngtcp2, so the health logic never raises packets
// beyond it. Despite its name, ngtcp2's constant is 1,200 bytes, the size every QUIC path must
// carry.
PathHealth::Config health_config(const BindOptions& o) {
  PathHealth::Config c;
  c.dead_after = o.dead_after;
  c.max_packet = kMaxUdpPayload;
  c.base_packet = NGTCP2_MAX_UDP_PAYLOAD_SIZE;
  return c;
}

// len must not exceed NGTCP2_MAX_CIDLEN, the room in the id's array.
ngtcp2_cid random_cid(std::size_t len) {
  ngtcp2_cid c;
  c.datalen = len;
  randombytes_buf(c.data, len);
  return c;
}

}  // namespace

// The initialisers after ep_ read the member, because the parameter is empty once moved from.
// Starting health_ with the current time counts as a receive, so a new connection has the full
// dead_after before it can be judged dead.
QuicConnection::QuicConnection(std::shared_ptr<QuicEndpoint> ep, const udp::endpoint& local,
                               const udp::endpoint& remote)
    : ep_(std::move(ep)),
      strand_(ep_->strand()),
      local_(local),
      remote_(remote),
      timer_(strand_),
      health_(health_config(ep_->options()), now_ns()),
      rx_(strand_, kMaxQueuedDatagrams) {
  conn_ref_.get_conn = get_conn;
  conn_ref_.user_data = this;
}

// Either pointer is null when creation failed halfway. The ngtcp2 connection holds a bare pointer
// to the TLS session, so it goes first.
QuicConnection::~QuicConnection() {
  if (conn_) ngtcp2_conn_del(conn_);
  if (tls_) gnutls_deinit(tls_);
}

Result<std::shared_ptr<QuicConnection>> QuicConnection::client(std::shared_ptr<QuicEndpoint> ep,
                                                               const udp::endpoint& remote,
                                                               const EndpointId& expected,
                                                               const std::string& alpn,
                                                               std::shared_ptr<PacketPath> path) {
  std::shared_ptr<QuicConnection> c(path ? new QuicConnection(ep, path->local(), path->remote())
                                         : new QuicConnection(ep, ep->local(), remote));
  c->path_ = std::move(path);
  // Until on_verify has seen the peer's certificate, remote_id_ is only the id we dialled, not a
  // proven one.
  c->expected_id_ = expected;
  c->remote_id_ = expected;
  // dcid is a throwaway id for the first Initial, which the server registers as hd.dcid; scid is
  // the one the peer will address us by.
  ngtcp2_cid dcid = random_cid(kCidLen), scid = random_cid(kCidLen);
  auto cb = make_callbacks(false);
  auto settings = make_settings();
  auto params = make_params(ep->options());
  ngtcp2_path np = make_path(c->local_, c->remote_);
  int rv = ngtcp2_conn_client_new(&c->conn_, &dcid, &scid, &np, NGTCP2_PROTO_VER_V1, &cb, &settings,
                                  &params, nullptr, c.get());
  if (rv != 0) return fail(lib_error("ngtcp2_conn_client_new", rv));
  if (auto r = c->start_tls(false, {alpn}); !r) return fail(std::move(r.error()));
  // Last, so that a failure in the steps above leaves no id in the endpoint's table.
  if (auto r = c->register_cid(scid); !r) return fail(std::move(r.error()));
  return c;
}

Result<std::shared_ptr<QuicConnection>> QuicConnection::server(std::shared_ptr<QuicEndpoint> ep,
                                                               const udp::endpoint& local,
                                                               const udp::endpoint& remote,
                                                               const ngtcp2_pkt_hd& hd,
                                                               std::shared_ptr<PacketPath> path) {
  std::shared_ptr<QuicConnection> c(new QuicConnection(ep, local, remote));
  c->path_ = std::move(path);
  c->held_ = true;
  ngtcp2_cid scid = random_cid(kCidLen);
  auto cb = make_callbacks(true);
  auto settings = make_settings();
  auto params = make_params(ep->options());
  // The client compares this with the id it put in its first Initial and gives up the handshake if
  // they differ.
  params.original_dcid = hd.dcid;
  params.stateless_reset_token_present = 1;
  // The token is derived from the endpoint's secret and the id, so it can be computed again from
  // the id alone, without this connection's state.
  if (ngtcp2_crypto_generate_stateless_reset_token(params.stateless_reset_token,
                                                   ep->reset_secret().data(),
                                                   ep->reset_secret().size(), &scid) != 0) {
    return fail("ngtcp2_crypto_generate_stateless_reset_token failed");
  }
  ngtcp2_path np = make_path(c->local_, c->remote_);
  // The client's source id becomes our destination id, and our fresh scid is what it switches to.
  int rv = ngtcp2_conn_server_new(&c->conn_, &hd.scid, &scid, &np, hd.version, &cb, &settings,
                                  &params, nullptr, c.get());
  if (rv != 0) return fail(lib_error("ngtcp2_conn_server_new", rv));
  if (auto r = c->start_tls(true, ep->alpns()); !r) return fail(std::move(r.error()));
  // The client keeps sending Initials to the id it chose until it hears from us.
  for (const ngtcp2_cid* id : std::array<const ngtcp2_cid*, 2>{&scid, &hd.dcid}) {
    if (auto r = c->register_cid(*id); !r) {
      // The first id may already be in the table when the second is refused; set_closed takes it
      // out again.
      c->set_closed(State::closed, {});
      return fail(std::move(r.error()));
    }
  }
  ngtcp2_conn_set_keep_alive_timeout(c->conn_, ns(ep->options().keep_alive));
  return c;
}

// Needs conn_, which receives the session's handle near the end. After a failure tls_ is left for
// the destructor to free.
Result<void> QuicConnection::start_tls(bool server, const std::vector<std::string>& alpns) {
  // No session resumption: tickets would be sent and kept for nothing.
  int rv = gnutls_init(
      &tls_, (server ? GNUTLS_SERVER : GNUTLS_CLIENT) | GNUTLS_NO_SIGNAL | GNUTLS_NO_TICKETS);
  if (rv < 0) return fail(Error(gnutls_strerror(rv)).context("gnutls_init"));
  rv = server ? ngtcp2_crypto_gnutls_configure_server_session(tls_)
              : ngtcp2_crypto_gnutls_configure_client_session(tls_);
  if (rv != 0) return fail("configuring the TLS session for QUIC failed");
  // QUIC requires TLS 1.3 and forbids its middlebox compatibility mode.
  rv = gnutls_priority_set_direct(tls_, "NORMAL:-VERS-ALL:+VERS-TLS1.3:%DISABLE_TLS13_COMPAT_MODE",
                                  nullptr);
  if (rv < 0) return fail(Error(gnutls_strerror(rv)).context("gnutls_priority_set_direct"));
  rv = gnutls_credentials_set(tls_, GNUTLS_CRD_CERTIFICATE, ep_->credentials());
  if (rv < 0) return fail(Error(gnutls_strerror(rv)).context("gnutls_credentials_set"));
  // Without a client certificate there would be no key from which on_verify could learn the peer's
  // id.
  if (server) gnutls_certificate_server_set_request(tls_, GNUTLS_CERT_REQUIRE);
  std::vector<gnutls_datum_t> names;
  for (const auto& a : alpns) {
    names.push_back({reinterpret_cast<unsigned char*>(const_cast<char*>(a.data())),
                     static_cast<unsigned>(a.size())});
  }
  // Mandatory means that peers without a common protocol fail the handshake instead of going on
  // with none.
  rv = gnutls_alpn_set_protocols(tls_, names.data(), static_cast<unsigned>(names.size()),
                                 GNUTLS_ALPN_MANDATORY);
  if (rv < 0) return fail(Error(gnutls_strerror(rv)).context("gnutls_alpn_set_protocols"));
  // GnuTLS keeps this address, so conn_ref_ must stay where it is for the session's life.
  gnutls_session_set_ptr(tls_, &conn_ref_);
  ngtcp2_conn_set_tls_native_handle(conn_, tls_);
  if (!server) ngtcp2_conn_set_keep_alive_timeout(conn_, ns(ep_->options().keep_alive));
  return {};
}

// An id enters cids_ only after the endpoint accepted it. Cleanup walks cids_, so it cannot remove
// an id that belongs to another connection.
Result<void> QuicConnection::register_cid(const ngtcp2_cid& cid) {
  CidKey k = CidKey::of(cid.data, cid.datalen);
  if (!ep_->add_cid(k, shared_from_this())) return fail("connection id already in use");
  cids_.emplace_back(cid.data, cid.data + cid.datalen);
  return {};
}

// Sends the endpoint's batch, not one of our own. On the UDP socket local_ is passed as the
// source, so that packets leave from the address the peer knows.
void QuicConnection::send() {
  if (!path_) {
    ep_->send(remote_, local_.address());
    return;
  }
  path_->send(ep_->tx());
}

// ---- callbacks ----

int QuicConnection::on_verify(gnutls_session_t s) {
  auto key = peer_key(s);
  if (!key) {
    failure_ = std::move(key.error()).context("the peer's certificate was refused");
    return GNUTLS_E_CERTIFICATE_ERROR;
  }
  if (expected_id_ && *key != *expected_id_) {
    failure_ = Error("the peer proved the key " + key->to_hex() + ", not the id dialled");
    return GNUTLS_E_CERTIFICATE_ERROR;
  }
  remote_id_ = *key;
  return 0;
}

int QuicConnection::on_handshake_completed() {
  // Of several dials that hold the same flag, the first to complete sets it. If A completes and
  // then B, B finds the flag set and fails its handshake, so one connection remains.
  if (race_won_ && !ngtcp2_conn_is_server(conn_)) {
    if (*race_won_) {
      failure_ = Error("another dial to the peer got through first");
      return NGTCP2_ERR_CALLBACK_FAILURE;  // the close goes out instead of our Finished
    }
    *race_won_ = true;
  }
  gnutls_datum_t proto{};
  if (gnutls_alpn_get_selected_protocol(tls_, &proto) == 0) {
    alpn_.assign(reinterpret_cast<const char*>(proto.data), proto.size);
  }
  // The server has checked the client's certificate by now; the client learns
  // that its own certificate was accepted only at confirmation.
  if (ngtcp2_conn_is_server(conn_) && state_ == State::handshaking) state_ = State::established;
  // A client's waiters wake here too while the state is still handshaking, so they must check the
  // state after waking.
  signal_.notify_waiters();
  return 0;
}

// Changes nothing on a server, which is established already; the check also keeps a closing
// connection from coming back to life.
int QuicConnection::on_handshake_confirmed() {
  if (state_ == State::handshaking) state_ = State::established;
  signal_.notify_waiters();
  return 0;
}

int QuicConnection::on_new_cid(ngtcp2_cid* cid, std::uint8_t* token, std::size_t len) {
  // Short-header packets do not carry the length of their id, so all ids we hand out must have the
  // same one.
  if (len != kCidLen) return NGTCP2_ERR_CALLBACK_FAILURE;
  for (int tries = 0; tries < 4; ++tries) {
    *cid = random_cid(len);
    // A refused id is already in use; another random one is drawn, up to four in all.
    if (register_cid(*cid)) {
      if (ngtcp2_crypto_generate_stateless_reset_token(token, ep_->reset_secret().data(),
                                                       ep_->reset_secret().size(), cid) != 0) {
        return NGTCP2_ERR_CALLBACK_FAILURE;
      }
      return 0;
    }
  }
  return NGTCP2_ERR_CALLBACK_FAILURE;
}

int QuicConnection::on_remove_cid(const ngtcp2_cid* cid) {
  std::vector<std::uint8_t> v(cid->data, cid->data + cid->datalen);
  auto it = std::find(cids_.begin(), cids_.end(), v);
  // An id missing from cids_ was never ours or is gone already, and the endpoint's entry for it is
  // left alone.
  if (it != cids_.end()) {
    cids_.erase(it);
    ep_->remove_cid(CidKey::of(cid->data, cid->datalen));
  }
  return 0;
}

int QuicConnection::on_stream_open(std::int64_t id) {
  if (!ngtcp2_is_bidi_stream(id)) return 0;  // uni streams are not offered (limit 0)
  auto s = std::make_shared<StreamState>(id);
  // The table and the accept queue share the state, so whoever holds the stream can still read it
  // after on_stream_close erases the table's entry.
  streams_.emplace(id, s);
  incoming_streams_.push_back(std::move(s));
  signal_.notify_waiters();
  return 0;
}

int QuicConnection::on_stream_data(std::uint32_t flags, std::int64_t id,
                                   std::span<const std::uint8_t> data) {
  auto it = streams_.find(id);
  if (it == streams_.end()) return 0;
  auto& s = *it->second;
  // Drop what was read already: flow control bounds only the unread part.
  if (s.rx_pos > 0 && (s.rx_pos == s.rx.size() || s.rx_pos >= 64 * 1024)) {
    // Moving the unread rest only now and then keeps reads cheap. With 100,000 bytes buffered and
    // 70,000 read, the limit of 65,536 is passed and 30,000 bytes move to the front; with 10,000
    // read nothing moves.
    s.rx.erase(s.rx.begin(), s.rx.begin() + static_cast<std::ptrdiff_t>(s.rx_pos));
    s.rx_pos = 0;
  }
  // This may reallocate rx, so a reader must not keep pointers into it across a wait.
  s.rx.insert(s.rx.end(), data.begin(), data.end());
  // The end can arrive without any data, so it is noted even when the span is empty.
  if (flags & NGTCP2_STREAM_DATA_FLAG_FIN) s.rx_fin = true;
  signal_.notify_waiters();
  return 0;
}

int QuicConnection::on_stream_acked(std::int64_t id, std::uint64_t offset, std::uint64_t len) {
  auto it = streams_.find(id);
  if (it == streams_.end()) return 0;
  auto& tx = it->second->tx;
  // ngtcp2 does not copy stream data and may resend it, so a chunk stays until all of it is
  // acknowledged. With chunks of bytes 0–999 and 1000–1999, an acknowledgement up to 1500 frees
  // the first and keeps the second.
  std::uint64_t acked = offset + len;
  while (!tx.empty() && tx.front().offset + tx.front().data.size() <= acked) tx.pop_front();
  return 0;
}

// Turns the close into what each side still needs to know: a reader without the end sees a reset,
// a writer whose end was not sent sees an error, and an earlier error is kept. The erase comes
// last because it may free the state behind s.
int QuicConnection::on_stream_close(std::int64_t id, bool app_error) {
  auto it = streams_.find(id);
  if (it != streams_.end()) {
    auto& s = *it->second;
    if (app_error && !s.rx_fin) s.rx_reset = true;
    if (!s.fin_sent && !s.tx_error) s.tx_error = Error("the stream was closed");
    s.tx.clear();
    streams_.erase(it);
  }
  signal_.notify_waiters();
  return 0;
}

int QuicConnection::on_stream_reset(std::int64_t id) {
  auto it = streams_.find(id);
  if (it != streams_.end()) it->second->rx_reset = true;
  signal_.notify_waiters();
  return 0;
}

int QuicConnection::on_stream_stop_sending(std::int64_t id) {
  auto it = streams_.find(id);
  if (it != streams_.end() && !it->second->tx_error) {
    it->second->tx_error = Error("the peer stopped reading the stream");
  }
  signal_.notify_waiters();
  return 0;
}

int QuicConnection::on_stream_credit(std::int64_t id) {
  auto it = streams_.find(id);
  if (it != streams_.end()) mark_ready(*it->second);
  return 0;
}

// Our datagram ids say only whether the datagram needed more than a base-size packet.
void QuicConnection::on_datagram_acked(std::uint64_t id) {
  health_.on_datagram_acked(id != 0, now_ns());
}
void QuicConnection::on_datagram_lost(std::uint64_t id) {
  // Only nonzero ids count. By PathHealth's default, three such losses with no large datagram
  // acknowledged between them lower the packet limit to 1,200 bytes.
  health_.on_datagram_lost(id != 0, now_ns());
}

int QuicConnection::on_datagram(std::span<const std::uint8_t> data) {
  // The sink sees ngtcp2's own buffer, valid only during the call; the channel below gets a copy
  // because its reader comes later.
  if (sink_) {
    sink_(data);
    return 0;
  }
  // A full channel means the reader is behind: the datagram is dropped.
  (void)rx_.try_send(asio::error_code{}, std::vector<std::uint8_t>(data.begin(), data.end()));
  return 0;
}

// ---- ending ----

void QuicConnection::abort_with(const ngtcp2_connection_close_error& ccerr, CloseInfo info) {
  TxBatch& b = ep_->tx();
  // The close packet needs a free slot, so a full batch leaves first.
  if (b.full()) send();
  ngtcp2_path_storage ps;
  ngtcp2_path_storage_zero(&ps);
  ngtcp2_pkt_info pi{};
  ngtcp2_ssize n = ngtcp2_conn_write_connection_close(conn_, &ps.path, &pi, b.next(),
                                                      kMaxUdpPayload, &ccerr, now_ns());
  if (n > 0) b.commit(static_cast<std::size_t>(n));
  send();
  // Without a close packet there is nothing for the peer to answer, so the waiting period is
  // skipped.
  set_closed(n > 0 ? State::closing : State::closed, std::move(info));
}

void QuicConnection::fail_liberr(int rv, const char* call) {
  // A reason recorded by a callback, such as a wrong key, is more exact than the library's error
  // and is kept.
  if (state_ == State::handshaking && !failure_) failure_ = lib_error(call, rv);
  ngtcp2_connection_close_error cc;
  ngtcp2_connection_close_error_set_transport_error_liberr(&cc, rv, nullptr, 0);
  abort_with(cc, CloseInfo{});
}

void QuicConnection::close(std::uint64_t code, std::string_view reason) {
  if (state_ == State::closed || state_ == State::closing || state_ == State::draining) return;
  // The close must fit one packet; peers keep at most 1,024 bytes of it anyway.
  reason = reason.substr(0, 1024);
  ngtcp2_connection_close_error cc;
  // cc only points at the reason's bytes, which is enough for the write below; info takes a copy
  // because it outlives the caller's text.
  ngtcp2_connection_close_error_set_application_error(
      &cc, code, reinterpret_cast<const std::uint8_t*>(reason.data()), reason.size());
  CloseInfo info;
  // Marks the end as deliberate, which stops set_closed from keeping the path for later use.
  info.application = true;
  info.code = code;
  info.reason = std::string(reason);
  if (state_ == State::handshaking && !failure_) failure_ = Error("closed locally");
  abort_with(cc, std::move(info));
}

void QuicConnection::refuse() {
  if (state_ == State::handshaking) {
    ngtcp2_connection_close_error cc;
    ngtcp2_connection_close_error_set_transport_error(&cc, kRefusedCode, nullptr, 0);
    abort_with(cc, CloseInfo{});
  }
  // Goes straight to closed, also when abort_with has just started the closing period. In states
  // other than handshaking no packet is sent.
  set_closed(State::closed, close_info_);
}

void QuicConnection::shut_down() {
  close(0, "");
  // Cuts short the three-PTO wait that close may have begun. If the connection is closed already,
  // this does nothing.
  set_closed(State::closed, close_info_);
}

void QuicConnection::post_close(std::uint64_t code, std::string reason) {
  // The lambda owns the reason and a reference to the connection, so both last until the strand
  // runs it.
  asio::post(strand_, [self = shared_from_this(), code, reason = std::move(reason)] {
    self->close(code, reason);
  });
}

// May run twice, first to closing or draining and then to closed. Only the first run records the
// info, so the empty one passed by the timer does not wipe the real cause.
void QuicConnection::set_closed(State s, CloseInfo info) {
  if (state_ == State::closed) return;
  bool first = state_ != State::closing && state_ != State::draining;
  if (first) close_info_ = std::move(info);
  // A silent path, not a close by either side: the ICE session may carry again.
  if (first && state_ == State::established && path_ && !close_info_.application) {
    ep_->keep_path(remote_id_, path_);
  }
  state_ = s;
  // The release order lets another thread that loads ended_ with acquire also see what was written
  // before it.
  ended_.store(true, std::memory_order_release);
  max_dgram_.store(0, std::memory_order_release);
  rx_.close();
  // Frees what the sink captured. A later datagram falls through to the channel, which is closed
  // and drops it.
  sink_ = nullptr;
  if (s == State::closed) {
    timer_.cancel();
    // Removing the ids may drop the endpoint's references, yet members are still used below, so
    // this one holds the object until the end.
    auto self = shared_from_this();
    for (auto& c : cids_) ep_->remove_cid(CidKey::of(c.data(), c.size()));
    cids_.clear();
    ep_->forget(self);
  } else {
    // Answer nothing more and let the peer's late packets die for three PTOs.
    ngtcp2_duration pto = ngtcp2_conn_get_pto(conn_);
    timer_.cancel();
    armed_at_ = 0;
    // With a PTO of 100 ms this is 300 ms. The ids stay registered meanwhile, so late packets
    // still find this connection.
    timer_.expires_after(std::chrono::nanoseconds(3 * pto));
    // The wait keeps the object alive. A cancelled timer reports an error, and then whoever
    // cancelled it is responsible for the state.
    timer_.async_wait([self = shared_from_this()](asio::error_code ec) {
      if (!ec) self->set_closed(State::closed, {});
    });
  }
  signal_.notify_waiters();
}

// Tells the cause that the first set_closed recorded, however many calls followed.
Result<void> QuicConnection::ended_error() const {
  return corvane::fail(
      Error("the connection is closed: " + close_info_.to_string(), Errc::connection_lost));
}

}  // namespace corvane::p2p
