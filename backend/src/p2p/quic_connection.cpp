/*
 * Runs one QUIC connection over ngtcp2 and GnuTLS. Packets enter through read(), ngtcp2 answers
 * through the cb_ trampolines, and the on_ methods they call record the news in streams_, rx_ and
 * state_, then mostly notify signal_. The coroutines at the end re-check that state after each
 * wait on signal_. Output is gathered by flush(), which fills the endpoint's shared TxBatch and
 * then arms the timer that leads back to flush(). Endings meet in set_closed(), and state_ does
 * not go back once the connection is ending. Connection state belongs to the strand; other threads
 * use the atomics, the mutex-guarded tx_dgrams_ and posted calls.
 */
#include "p2p/quic_connection.h"

#include <ngtcp2/ngtcp2_crypto_gnutls.h>
#include <sodium.h>

#include <asio/experimental/as_tuple.hpp>

#include <algorithm>
#include <cstring>

#include "p2p/quic_endpoint.h"
#include "p2p/tls_identity.h"

namespace corvane::p2p {
namespace {

using namespace std::chrono_literals;
using asio::ip::udp;

constexpr std::size_t kMaxUdpPayload = 1452;  // PMTU probes need the whole size
// Bounds three queues separately: received datagrams in rx_, those handed over in tx_dgrams_ and
// those waiting in dgram_out_. Each of them drops what comes in when full.
constexpr std::size_t kMaxQueuedDatagrams = 1024;
constexpr std::uint64_t kStreamWindow = 256 * 1024;
// Four streams with full, unread 256 KiB windows use up this 1 MiB, so a reader that stalls on
// several streams holds back the others too.
constexpr std::uint64_t kConnWindow = 1024 * 1024;
constexpr std::uint64_t kMaxStreams = 100;
constexpr std::uint64_t kRefusedCode = 0x2;  // CONNECTION_REFUSED
constexpr auto kHandshakeTimeout = 10s;
// Until a round trip is measured, the first probe timeout is about three times this value, so
// roughly 150 ms.
constexpr auto kInitialRtt = 50ms;

// ngtcp2 needs its timestamps from one clock that never goes backwards, so each time passed to it
// comes from here and not from the wall clock.
ngtcp2_tstamp now_ns() {
  return static_cast<ngtcp2_tstamp>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

// The duration must not be negative: the cast would turn -1 into a timeout of centuries.
std::uint64_t ns(std::chrono::nanoseconds d) {
  return static_cast<std::uint64_t>(d.count());
}

// The pointer is the c.get() given to ngtcp2 when the connection was created. The QuicConnection
// owns conn_, so it outlives the callbacks made for it.
QuicConnection* self(void* user_data) {
  return static_cast<QuicConnection*>(user_data);
}

// ---- ngtcp2 trampolines ----

void cb_rand(std::uint8_t* dest, std::size_t len, const ngtcp2_rand_ctx*) {
  randombytes_buf(dest, len);
}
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
// The error code itself is dropped; on_stream_close learns just whether an application code was
// set, which separates an aborted stream from one that ended normally.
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
// The peer allows more streams, so an open_bi() that met NGTCP2_ERR_STREAM_ID_BLOCKED can try
// again.
int cb_extend_max_streams(ngtcp2_conn*, std::uint64_t, void* u) {
  self(u)->wake();
  return 0;
}
int cb_recv_datagram(ngtcp2_conn*, std::uint32_t, const std::uint8_t* data, std::size_t len,
                     void* u) {
  return self(u)->on_datagram({data, len});
}

// Wraps the library's helper so that on_crypto_data() runs before the bytes reach TLS.
int cb_recv_crypto_data(ngtcp2_conn* conn, ngtcp2_crypto_level level, std::uint64_t offset,
                        const std::uint8_t* data, std::size_t len, void* u) {
  self(u)->on_crypto_data();
  return ngtcp2_crypto_recv_crypto_data_cb(conn, level, offset, data, len, u);
}

// The GnuTLS glue knows the session and not the connection; it gets from one to the other through
// conn_ref_ and this function.
ngtcp2_conn* get_conn(ngtcp2_crypto_conn_ref* ref) {
  return static_cast<QuicConnection*>(ref->user_data)->native();
}

// The two roles differ in three entries: a client starts with its own Initial and may receive a
// Retry, while a server derives its first keys from the client's Initial. Callbacks set to null
// are optional ones whose events are not used here.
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
  cb.ack_datagram = nullptr;
  cb.lost_datagram = nullptr;
  cb.get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb;
  cb.stream_stop_sending = cb_stream_stop_sending;
  cb.version_negotiation = ngtcp2_crypto_version_negotiation_cb;
  return cb;
}

ngtcp2_settings make_settings() {
  ngtcp2_settings s;
  ngtcp2_settings_default(&s);
  s.initial_ts = now_ns();
  // Matches the buffer size passed to each write call, so ngtcp2 never plans a packet larger than
  // it is allowed to write.
  s.max_tx_udp_payload_size = kMaxUdpPayload;
  s.handshake_timeout = ns(kHandshakeTimeout);
  s.initial_rtt = ns(kInitialRtt);
  return s;
}

// Limits this side announces to the peer. The stream and connection windows are starting values,
// raised again by read_exact() as data is consumed; the stream count is raised by accept_bi().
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
  // A value above zero tells the peer that datagrams are accepted. This is the largest frame
  // allowed by this side, while the path sets a much lower practical limit.
  p.max_datagram_frame_size = 65535;
  return p;
}

// The length must fit the fixed array inside ngtcp2_cid, which holds 20 bytes; nothing here checks
// it.
ngtcp2_cid random_cid(std::size_t len) {
  ngtcp2_cid c;
  c.datalen = len;
  randombytes_buf(c.data, len);
  return c;
}

// The result points into both endpoints and copies neither, so they must outlive its use. That is
// also why they are taken by non-const reference.
ngtcp2_path make_path(udp::endpoint& local, udp::endpoint& remote) {
  ngtcp2_path p{};
  p.local.addr = reinterpret_cast<ngtcp2_sockaddr*>(local.data());
  p.local.addrlen = static_cast<ngtcp2_socklen>(local.size());
  p.remote.addr = reinterpret_cast<ngtcp2_sockaddr*>(remote.data());
  p.remote.addrlen = static_cast<ngtcp2_socklen>(remote.size());
  return p;
}

Error lib_error(const char* call, int rv) {
  return Error(ngtcp2_strerror(rv)).context(call);
}

}  // namespace

QuicConnection::QuicConnection(std::shared_ptr<QuicEndpoint> ep, const udp::endpoint& local,
                               const udp::endpoint& remote)
    : ep_(std::move(ep)),
      strand_(ep_->strand()),
      local_(local),
      remote_(remote),
      signal_(strand_),
      timer_(strand_),
      rx_(strand_, kMaxQueuedDatagrams) {
  // Must be filled before start_tls() hands conn_ref_ to the session. The raw pointer stays valid
  // because the object is created on the heap and never moved.
  conn_ref_.get_conn = get_conn;
  conn_ref_.user_data = this;
}

// Both handles are tested because client() and server() can fail after creating neither or just
// one of them. The ngtcp2 connection goes first, as it still refers to the TLS session.
QuicConnection::~QuicConnection() {
  if (conn_) ngtcp2_conn_del(conn_);
  if (tls_) gnutls_deinit(tls_);
}

// Creates a connection for dialling without sending anything; the first packet leaves with the
// flush() in handshake(). The steps are ordered: start_tls() needs conn_, and the id is registered
// last, so an earlier failure leaves nothing behind in the endpoint.
Result<std::shared_ptr<QuicConnection>> QuicConnection::client(std::shared_ptr<QuicEndpoint> ep,
                                                               const udp::endpoint& remote,
                                                               const EndpointId& expected,
                                                               const std::string& alpn) {
  std::shared_ptr<QuicConnection> c(new QuicConnection(ep, ep->local(), remote));
  // on_verify() compares the peer's proven key with this one. A server connection leaves it unset
  // and accepts whichever key the client proves.
  c->expected_id_ = expected;
  c->remote_id_ = expected;
  // The client invents both ids. The destination id is a placeholder that addresses the first
  // Initials until the server supplies its own, so just scid is registered for incoming packets.
  ngtcp2_cid dcid = random_cid(kCidLen), scid = random_cid(kCidLen);
  auto cb = make_callbacks(false);
  auto settings = make_settings();
  auto params = make_params(ep->options());
  ngtcp2_path path = make_path(c->local_, c->remote_);
  int rv = ngtcp2_conn_client_new(&c->conn_, &dcid, &scid, &path, NGTCP2_PROTO_VER_V1, &cb,
                                  &settings, &params, nullptr, c.get());
  if (rv != 0) return fail(lib_error("ngtcp2_conn_client_new", rv));
  if (auto r = c->start_tls(false, {alpn}); !r) return fail(std::move(r.error()));
  if (auto r = c->register_cid(scid); !r) return fail(std::move(r.error()));
  return c;
}

// Builds the answering side from the header of a client's first packet. That packet is not
// processed here; it still has to go through read().
Result<std::shared_ptr<QuicConnection>> QuicConnection::server(std::shared_ptr<QuicEndpoint> ep,
                                                               const udp::endpoint& local,
                                                               const udp::endpoint& remote,
                                                               const ngtcp2_pkt_hd& hd) {
  std::shared_ptr<QuicConnection> c(new QuicConnection(ep, local, remote));
  // Keeps flush() silent, so no handshake packet goes out while the connection is held.
  // abort_with() does not look at this flag, which lets refuse() answer a held connection.
  c->held_ = true;
  ngtcp2_cid scid = random_cid(kCidLen);
  auto cb = make_callbacks(true);
  auto settings = make_settings();
  auto params = make_params(ep->options());
  // The client checks that the server echoes the destination id it first used, and drops the
  // handshake if the value differs.
  params.original_dcid = hd.dcid;
  params.stateless_reset_token_present = 1;
  // The token is derived from the endpoint's secret and the id, so it can be computed again later
  // without any state of this connection.
  if (ngtcp2_crypto_generate_stateless_reset_token(params.stateless_reset_token,
                                                   ep->reset_secret().data(),
                                                   ep->reset_secret().size(), &scid) != 0) {
    return fail("ngtcp2_crypto_generate_stateless_reset_token failed");
  }
  ngtcp2_path path = make_path(c->local_, c->remote_);
  int rv = ngtcp2_conn_server_new(&c->conn_, &hd.scid, &scid, &path, hd.version, &cb, &settings,
                                  &params, nullptr, c.get());
  if (rv != 0) return fail(lib_error("ngtcp2_conn_server_new", rv));
  if (auto r = c->start_tls(true, ep->alpns()); !r) return fail(std::move(r.error()));
  // The client keeps sending Initials to the id it chose until it hears from us.
  for (const ngtcp2_cid* id : std::array<const ngtcp2_cid*, 2>{&scid, &hd.dcid}) {
    if (auto r = c->register_cid(*id); !r) {
      // If the second id fails, the first is already in the endpoint, which then holds a reference
      // to this connection. Closing takes the id out again and makes the endpoint forget it.
      c->set_closed(State::closed, {});
      return fail(std::move(r.error()));
    }
  }
  ngtcp2_conn_set_keep_alive_timeout(c->conn_, ns(ep->options().keep_alive));
  return c;
}

// Prepares the TLS session and ties it to conn_, which must exist already. On failure tls_ may be
// left half configured; the destructor frees it.
Result<void> QuicConnection::start_tls(bool server, const std::vector<std::string>& alpns) {
  int rv = gnutls_init(&tls_, (server ? GNUTLS_SERVER : GNUTLS_CLIENT) | GNUTLS_NO_SIGNAL);
  if (rv < 0) return fail(Error(gnutls_strerror(rv)).context("gnutls_init"));
  rv = server ? ngtcp2_crypto_gnutls_configure_server_session(tls_)
              : ngtcp2_crypto_gnutls_configure_client_session(tls_);
  if (rv != 0) return fail("configuring the TLS session for QUIC failed");
  // QUIC works with TLS 1.3 alone and forbids its middlebox compatibility mode, so older versions
  // and that mode are both switched off.
  rv = gnutls_priority_set_direct(tls_, "NORMAL:-VERS-ALL:+VERS-TLS1.3:%DISABLE_TLS13_COMPAT_MODE",
                                  nullptr);
  if (rv < 0) return fail(Error(gnutls_strerror(rv)).context("gnutls_priority_set_direct"));
  rv = gnutls_credentials_set(tls_, GNUTLS_CRD_CERTIFICATE, ep_->credentials());
  if (rv < 0) return fail(Error(gnutls_strerror(rv)).context("gnutls_credentials_set"));
  // A client without a certificate fails the handshake: on_verify() needs a key from both sides to
  // identify the peer.
  if (server) gnutls_certificate_server_set_request(tls_, GNUTLS_CERT_REQUIRE);
  // These entries borrow the strings in alpns, which therefore must stay unchanged until the call
  // below has copied them.
  std::vector<gnutls_datum_t> names;
  for (const auto& a : alpns) {
    names.push_back({reinterpret_cast<unsigned char*>(const_cast<char*>(a.data())),
                     static_cast<unsigned>(a.size())});
  }
  // Mandatory means that two sides without a common protocol name fail the handshake instead of
  // going on without one.
  rv = gnutls_alpn_set_protocols(tls_, names.data(), static_cast<unsigned>(names.size()),
                                 GNUTLS_ALPN_MANDATORY);
  if (rv < 0) return fail(Error(gnutls_strerror(rv)).context("gnutls_alpn_set_protocols"));
  // The session pointer must be the ngtcp2 connection reference and not this object, because the
  // library's GnuTLS hooks cast it to that type.
  gnutls_session_set_ptr(tls_, &conn_ref_);
  ngtcp2_conn_set_tls_native_handle(conn_, tls_);
  if (!server) ngtcp2_conn_set_keep_alive_timeout(conn_, ns(ep_->options().keep_alive));
  return {};
}

// Routes packets carrying this id to this connection. It uses shared_from_this(), so it cannot be
// called from the constructor. The id enters cids_ after the endpoint has accepted it; a refused
// duplicate is therefore never removed later on behalf of the connection that really owns it.
Result<void> QuicConnection::register_cid(const ngtcp2_cid& cid) {
  CidKey k = CidKey::of(cid.data, cid.datalen);
  if (!ep_->add_cid(k, shared_from_this())) return fail("connection id already in use");
  cids_.emplace_back(cid.data, cid.data + cid.datalen);
  return {};
}

// Sends what has gathered in the endpoint's batch to the current peer address, with the local
// address as the source.
void QuicConnection::send() {
  ep_->send(remote_, local_.address());
}

// ---- callbacks ----

int QuicConnection::on_verify(gnutls_session_t s) {
  // Decides whether the peer is who it must be. The reason for a refusal is kept in failure_,
  // because GnuTLS passes back no more than an error number; read() sees that failure_ is set and
  // leaves it, and handshake() returns it.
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
  gnutls_datum_t proto{};
  if (gnutls_alpn_get_selected_protocol(tls_, &proto) == 0) {
    alpn_.assign(reinterpret_cast<const char*>(proto.data), proto.size);
  }
  // The server has checked the client's certificate by now; the client learns
  // that its own certificate was accepted only at confirmation.
  if (ngtcp2_conn_is_server(conn_) && state_ == State::handshaking) state_ = State::established;
  signal_.notify();
  return 0;
}

int QuicConnection::on_handshake_confirmed() {
  // The test keeps a late confirmation from reviving a connection that is already ending. On a
  // server the state was set at completion, so nothing changes here.
  if (state_ == State::handshaking) state_ = State::established;
  signal_.notify();
  return 0;
}

// ngtcp2 asks for a spare id that the peer may switch to. A random id that is already taken is
// replaced by a new one, up to four times, before the callback fails and with it the connection.
int QuicConnection::on_new_cid(ngtcp2_cid* cid, std::uint8_t* token, std::size_t len) {
  // Short headers do not carry the length of the id, so the ids this side issues all share the
  // length kCidLen.
  if (len != kCidLen) return NGTCP2_ERR_CALLBACK_FAILURE;
  for (int tries = 0; tries < 4; ++tries) {
    *cid = random_cid(len);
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
  // Looked up in cids_ first, so the endpoint is not asked to drop an id this connection did not
  // register.
  auto it = std::find(cids_.begin(), cids_.end(), v);
  if (it != cids_.end()) {
    cids_.erase(it);
    ep_->remove_cid(CidKey::of(cid->data, cid->datalen));
  }
  return 0;
}

int QuicConnection::on_stream_open(std::int64_t id) {
  if (!ngtcp2_is_bidi_stream(id)) return 0;  // uni streams are not offered (limit 0)
  // The state is shared by streams_, where data callbacks find it, and incoming_streams_, where
  // accept_bi() takes it. Data that arrives before the stream is accepted gathers in its rx
  // buffer.
  auto s = std::make_shared<StreamState>(id);
  streams_.emplace(id, s);
  incoming_streams_.push_back(std::move(s));
  signal_.notify();
  return 0;
}

int QuicConnection::on_stream_data(std::uint32_t flags, std::int64_t id,
                                   std::span<const std::uint8_t> data) {
  auto it = streams_.find(id);
  if (it == streams_.end()) return 0;
  auto& s = *it->second;
  // Starts the buffer over once everything in it has been read, so a long-lived stream does not
  // keep its whole history. Unread bytes stay limited by the stream window, since credit is
  // returned on reading and not on arrival.
  if (s.rx_pos > 0 && s.rx_pos == s.rx.size()) {
    s.rx.clear();
    s.rx_pos = 0;
  }
  s.rx.insert(s.rx.end(), data.begin(), data.end());
  // The end mark can come with no data at all, so it is handled apart from the insert.
  if (flags & NGTCP2_STREAM_DATA_FLAG_FIN) s.rx_fin = true;
  signal_.notify();
  return 0;
}

int QuicConnection::on_stream_acked(std::int64_t id, std::uint64_t offset, std::uint64_t len) {
  auto it = streams_.find(id);
  if (it == streams_.end()) return 0;
  // ngtcp2 does not copy stream data, and a lost packet is resent from these chunks, so each must
  // stay until it is acknowledged as a whole. With chunks 0-999 and 1000-1999 and an
  // acknowledgement up to 1500, the first is released and the second stays because it ends at
  // 2000.
  auto& tx = it->second->tx;
  std::uint64_t acked = offset + len;
  while (!tx.empty() && tx.front().offset + tx.front().data.size() <= acked) tx.pop_front();
  return 0;
}

// Marks the stream as over for its reader and writer before taking it out of the map. Coroutines
// that hold the StreamState keep it alive and find the outcome in its flags. A stream whose end
// mark was sent gets no write error, so finish() still succeeds.
int QuicConnection::on_stream_close(std::int64_t id, bool app_error) {
  auto it = streams_.find(id);
  if (it != streams_.end()) {
    auto& s = *it->second;
    if (app_error && !s.rx_fin) s.rx_reset = true;
    if (!s.fin_sent && !s.tx_error) s.tx_error = Error("the stream was closed");
    s.tx.clear();
    streams_.erase(it);
  }
  signal_.notify();
  return 0;
}

int QuicConnection::on_stream_reset(std::int64_t id) {
  auto it = streams_.find(id);
  // Bytes already in rx stay there: read_exact() serves them before it reports the reset.
  if (it != streams_.end()) it->second->rx_reset = true;
  signal_.notify();
  return 0;
}

int QuicConnection::on_stream_stop_sending(std::int64_t id) {
  auto it = streams_.find(id);
  // Keeps the first error, which then ends pending write() and finish() calls.
  if (it != streams_.end() && !it->second->tx_error) {
    it->second->tx_error = Error("the peer stopped reading the stream");
  }
  signal_.notify();
  return 0;
}

// Counterpart of the NGTCP2_ERR_STREAM_DATA_BLOCKED case in flush(), which takes the stream off
// ready_. Listing a stream with nothing to send does no harm, since flush() drops it again.
int QuicConnection::on_stream_credit(std::int64_t id) {
  auto it = streams_.find(id);
  if (it != streams_.end()) mark_ready(*it->second);
  return 0;
}

int QuicConnection::on_datagram(std::span<const std::uint8_t> data) {
  // A full channel means the reader is behind: the datagram is dropped.
  (void)rx_.try_send(asio::error_code{}, std::vector<std::uint8_t>(data.begin(), data.end()));
  return 0;
}

// ---- packet input and output ----

void QuicConnection::read(const udp::endpoint& from, std::span<const std::uint8_t> pkt) {
  // Feeds one packet to ngtcp2, which runs the callbacks above before it returns. Once the
  // connection is ending, packets are ignored, so nothing is changed or answered after the close.
  if (state_ == State::closed || state_ == State::closing || state_ == State::draining) return;
  // The sender's real address goes into the path, so ngtcp2 can notice and validate a move.
  // remote_ is left alone here and changes in flush().
  udp::endpoint remote = from;
  ngtcp2_path path = make_path(local_, remote);
  ngtcp2_pkt_info pi{};
  int rv = ngtcp2_conn_read_pkt(conn_, &path, &pi, pkt.data(), pkt.size(), now_ns());
  if (rv == 0) return;
  switch (rv) {
    // The peer has closed the connection. An application close is passed on with its code and
    // reason; a transport close during the handshake becomes a readable failure_ unless a more
    // exact one is already there.
    case NGTCP2_ERR_DRAINING: {
      ngtcp2_connection_close_error cc;
      ngtcp2_conn_get_connection_close_error(conn_, &cc);
      CloseInfo info;
      info.by_peer = true;
      if (cc.type == NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_APPLICATION) {
        info.application = true;
        info.code = cc.error_code;
        if (cc.reason) info.reason.assign(reinterpret_cast<const char*>(cc.reason), cc.reasonlen);
      } else if (state_ == State::handshaking && !failure_) {
        if (cc.error_code == kRefusedCode) {
          failure_ = Error("the peer refused the connection", Errc::refused);
        } else if (cc.error_code == NGTCP2_CRYPTO_ERROR + 120) {
          failure_ = Error("the peer does not offer the protocol name", Errc::refused);
        } else if (cc.error_code > NGTCP2_CRYPTO_ERROR &&
                   cc.error_code <= NGTCP2_CRYPTO_ERROR + 255) {
          failure_ = Error("the peer failed the handshake with TLS alert " +
                           std::to_string(cc.error_code - NGTCP2_CRYPTO_ERROR));
        } else {
          failure_ =
              Error("the peer closed the connection with error " + std::to_string(cc.error_code));
        }
      }
      set_closed(State::draining, std::move(info));
      return;
    }
    // ngtcp2 wants the connection gone without a word to the peer, so no close packet is written
    // and there is no waiting period.
    case NGTCP2_ERR_DROP_CONN:
      set_closed(State::closed, CloseInfo{});
      return;
    case NGTCP2_ERR_CRYPTO: {
      ngtcp2_connection_close_error cc;
      ngtcp2_connection_close_error_set_transport_error_tls_alert(
          &cc, ngtcp2_conn_get_tls_alert(conn_), nullptr, 0);
      // When on_verify() has refused the peer, its reason is already stored and says more than
      // this general one.
      if (!failure_) failure_ = lib_error("the TLS handshake failed", rv);
      abort_with(cc, CloseInfo{});
      return;
    }
    default:
      fail_liberr(rv, "ngtcp2_conn_read_pkt");
      return;
  }
}

// Puts a stream in line for flush(). tx_ready mirrors membership of ready_, so a stream is listed
// at most once however often this is called; flush() must clear the flag whenever it removes the
// entry. A stream already gone from streams_ is not listed.
void QuicConnection::mark_ready(StreamState& s) {
  if (s.tx_ready) return;
  auto it = streams_.find(s.id);
  if (it == streams_.end()) return;
  s.tx_ready = true;
  ready_.push_back(it->second);
}

void QuicConnection::take_datagrams() {
  // The swap keeps the lock short, so threads in send_datagram() do not wait while the batch is
  // moved on.
  std::vector<std::vector<std::uint8_t>> batch;
  {
    std::lock_guard lock(tx_mu_);
    batch.swap(tx_dgrams_);
  }
  for (auto& d : batch) {
    // The rest of the batch is lost with the local vector. With 1000 waiting and 100 new ones, 24
    // are taken and 76 dropped.
    if (dgram_out_.size() >= kMaxQueuedDatagrams) break;  // the path is slower than the sender
    dgram_out_.push_back(std::move(d));
  }
}

// Writes packets until ngtcp2 has nothing more to send or may not send now. Datagrams come first,
// then stream data, then packets that carry neither. Whatever stays queued waits for the next
// call, and the timer armed at the end makes sure one follows.
void QuicConnection::flush() {
  if (held_) return;
  if (state_ == State::closed || state_ == State::closing || state_ == State::draining) return;
  take_datagrams();
  TxBatch& b = ep_->tx();
  ngtcp2_path_storage ps;
  ngtcp2_path_storage_zero(&ps);
  ngtcp2_pkt_info pi{};
  ngtcp2_tstamp ts = now_ns();
  // Each flag means that ngtcp2 wrote nothing when last asked for that kind of data, so it is not
  // asked again in this call. Datagrams also wait for the handshake.
  bool dgram_blocked = state_ != State::established, streams_blocked = false;
  std::size_t max_dgram = max_datagram_size().value_or(0);
  // Packets go where ngtcp2 says: it alone decides, after validation, that the peer moved.
  auto commit = [&](ngtcp2_ssize n) {
    if (ps.path.remote.addrlen > 0 && ps.path.remote.addrlen <= sizeof(sockaddr_storage) &&
        (ps.path.remote.addrlen != remote_.size() ||
         std::memcmp(ps.path.remote.addr, remote_.data(), remote_.size()) != 0)) {
      send();
      std::memcpy(remote_.data(), ps.path.remote.addr, ps.path.remote.addrlen);
      remote_.resize(ps.path.remote.addrlen);
    }
    ep_->tx().commit(static_cast<std::size_t>(n));
  };
  for (;;) {
    if (b.full()) send();
    std::uint8_t* buf = b.next();
    ngtcp2_ssize n = 0;
    if (!dgram_blocked && !dgram_out_.empty()) {
      auto& d = dgram_out_.front();
      if (d.size() > max_dgram) {
        dgram_out_.pop_front();  // the path shrank under it
        continue;
      }
      int accepted = 0;
      ngtcp2_vec v{d.data(), d.size()};
      n = ngtcp2_conn_writev_datagram(conn_, &ps.path, &pi, buf, kMaxUdpPayload, &accepted,
                                      NGTCP2_WRITE_DATAGRAM_FLAG_NONE, 0, &v, 1, ts);
      if (n < 0) {
        // The peer takes no datagrams or none of this size. That costs this one datagram and not
        // the connection.
        if (n == NGTCP2_ERR_INVALID_ARGUMENT || n == NGTCP2_ERR_INVALID_STATE) {
          dgram_out_.pop_front();
          continue;
        }
        send();
        fail_liberr(static_cast<int>(n), "ngtcp2_conn_writev_datagram");
        return;
      }
      // A packet may have been written without room for the datagram; it then stays at the head
      // and is offered again for the next packet.
      if (accepted) dgram_out_.pop_front();
      // Congestion control or pacing holds the data back. The loop goes on, because packets that
      // carry no such data may still be due.
      if (n == 0) {
        dgram_blocked = true;
        continue;
      }
      commit(n);
      continue;
    }
    // A stream stays at the head until it has handed over everything, is blocked or has failed, so
    // streams are served one after another and not in turns.
    while (!streams_blocked && !ready_.empty()) {
      auto s = ready_.front();
      bool fin_pending = s->fin_wanted && !s->fin_sent;
      if (s->tx_error || (s->tx_handed == s->tx_end && !fin_pending)) {
        s->tx_ready = false;
        ready_.pop_front();
        continue;
      }
      std::array<ngtcp2_vec, 16> vecs;
      std::size_t nv = 0;
      // Collects the bytes not yet handed over, starting in the middle of a chunk if need be. With
      // tx_handed at 1500 and chunks 0-999 and 1000-1999, the first is skipped and the second
      // gives its last 500 bytes, which moves covered to 2000.
      std::uint64_t covered = s->tx_handed;
      for (auto& c : s->tx) {
        std::uint64_t end = c.offset + c.data.size();
        if (end <= covered) continue;
        if (nv == vecs.size()) break;
        std::size_t skip = static_cast<std::size_t>(covered - c.offset);
        vecs[nv++] = {c.data.data() + skip, c.data.size() - skip};
        covered = end;
      }
      std::uint32_t flags = NGTCP2_WRITE_STREAM_FLAG_NONE;
      // The end mark may go along only if the vectors reach the end of the stream. With more than
      // 16 chunks waiting they do not, and a later round carries it.
      if (fin_pending && covered == s->tx_end) flags |= NGTCP2_WRITE_STREAM_FLAG_FIN;
      ngtcp2_ssize taken = -1;
      n = ngtcp2_conn_writev_stream(conn_, &ps.path, &pi, buf, kMaxUdpPayload, &taken, flags, s->id,
                                    vecs.data(), nv, ts);
      if (n < 0) {
        if (n == NGTCP2_ERR_STREAM_DATA_BLOCKED) {
          s->tx_ready = false;  // on_stream_credit lists it again
          ready_.pop_front();
          n = 0;
          continue;
        }
        if (n == NGTCP2_ERR_STREAM_SHUT_WR || n == NGTCP2_ERR_STREAM_NOT_FOUND) {
          if (!s->tx_error) s->tx_error = Error("the stream was closed");
          s->tx_ready = false;
          ready_.pop_front();
          signal_.notify();
          n = 0;
          continue;
        }
        send();
        fail_liberr(static_cast<int>(n), "ngtcp2_conn_writev_stream");
        return;
      }
      // A negative value means the packet holds nothing of this stream. Zero is a real result, for
      // an end mark without data.
      if (taken >= 0) {
        s->tx_handed += static_cast<std::uint64_t>(taken);
        // ngtcp2 may take fewer bytes than offered, and the end mark has then not been sent, so
        // the count decides and not the flag alone.
        if ((flags & NGTCP2_WRITE_STREAM_FLAG_FIN) && s->tx_handed == s->tx_end) s->fin_sent = true;
        signal_.notify();
      }
      if (n == 0) streams_blocked = true;
      break;
    }
    if (n > 0) {
      commit(n);
      continue;
    }
    if (!streams_blocked && !ready_.empty()) continue;
    // Acknowledgements, retransmissions, probes and credit updates go out here. Zero means nothing
    // is left to send, which ends the loop.
    n = ngtcp2_conn_write_pkt(conn_, &ps.path, &pi, buf, kMaxUdpPayload, ts);
    if (n < 0) {
      send();
      fail_liberr(static_cast<int>(n), "ngtcp2_conn_write_pkt");
      return;
    }
    if (n == 0) break;
    commit(n);
  }
  send();
  update_stats();
  arm_timer();
}

// Publishes the round-trip time in microseconds and the largest datagram that fits, so other
// threads can read them without entering the strand.
void QuicConnection::update_stats() {
  ngtcp2_conn_stat st;
  ngtcp2_conn_get_conn_stat(conn_, &st);
  rtt_us_.store(static_cast<std::int64_t>(st.smoothed_rtt / 1000), std::memory_order_relaxed);
  std::size_t size = 0;
  if (state_ == State::established) {
    const ngtcp2_transport_params* rp = ngtcp2_conn_get_remote_transport_params(conn_);
    if (rp && rp->max_datagram_frame_size > 0) {
      // Short header: 1 + dcid + packet number (up to 4) + AEAD tag 16; the
      // DATAGRAM frame: type 1 + length varint 2.
      std::size_t packet = ngtcp2_conn_get_path_max_tx_udp_payload_size(conn_);
      // With a path of 1452 bytes and a peer id of 16, the overhead is 1 + 16 + 4 + 16 + 3 = 40
      // and 1412 bytes remain. The peer's own frame limit, less the 3 bytes of frame header, can
      // lower that.
      std::size_t overhead = 1 + rp->initial_scid.datalen + 4 + 16 + 3;
      std::size_t frame_cap = rp->max_datagram_frame_size > 3 ? rp->max_datagram_frame_size - 3 : 0;
      size = packet > overhead ? std::min(packet - overhead, frame_cap) : 0;
    }
  }
  max_dgram_.store(size, std::memory_order_release);
}

// Keeps one wait for the earliest known deadline. A deadline that moves later leaves the wait as
// it is: on_timer() then finds nothing expired, and its flush() arms the timer again.
void QuicConnection::arm_timer() {
  ngtcp2_tstamp expiry = ngtcp2_conn_get_expiry(conn_);
  if (expiry >= armed_at_) return;  // the armed wait fires first and re-checks
  armed_at_ = expiry;
  ngtcp2_tstamp now = now_ns();
  auto delay = std::chrono::nanoseconds(expiry > now ? expiry - now : 0);
  timer_.expires_after(delay);
  timer_.async_wait([self = shared_from_this()](asio::error_code ec) {
    // Setting a new expiry cancels the earlier wait, which ends here with an error and must not
    // touch armed_at_, as that now belongs to the new wait.
    if (ec) return;
    self->armed_at_ = UINT64_MAX;
    self->on_timer();
  });
}

void QuicConnection::on_timer() {
  // A wait that had run out just before the close began can still be delivered, as cancelling no
  // longer reaches it.
  if (state_ == State::closing || state_ == State::draining) {
    set_closed(State::closed, close_info_);
    return;
  }
  if (state_ == State::closed) return;
  ngtcp2_tstamp now = now_ns();
  if (ngtcp2_conn_get_expiry(conn_) <= now) {
    int rv = ngtcp2_conn_handle_expiry(conn_, now);
    // Both timeouts end the connection silently: the peer is not answering, so no close packet is
    // written.
    if (rv == NGTCP2_ERR_IDLE_CLOSE || rv == NGTCP2_ERR_HANDSHAKE_TIMEOUT) {
      if (state_ == State::handshaking && !failure_) {
        failure_ = Error("the handshake timed out", Errc::timed_out);
      }
      set_closed(State::closed, CloseInfo{});
      return;
    }
    if (rv != 0) {
      fail_liberr(rv, "ngtcp2_conn_handle_expiry");
      return;
    }
  }
  flush();
}

// ---- ending ----

void QuicConnection::abort_with(const ngtcp2_connection_close_error& ccerr, CloseInfo info) {
  // Writes the closing packet, sends it with whatever was queued before it and moves to the end
  // state. If ngtcp2 produced no packet, there is nothing to wait for and the state goes straight
  // to closed.
  TxBatch& b = ep_->tx();
  if (b.full()) send();
  ngtcp2_path_storage ps;
  ngtcp2_path_storage_zero(&ps);
  ngtcp2_pkt_info pi{};
  ngtcp2_ssize n = ngtcp2_conn_write_connection_close(conn_, &ps.path, &pi, b.next(),
                                                      kMaxUdpPayload, &ccerr, now_ns());
  if (n > 0) b.commit(static_cast<std::size_t>(n));
  send();
  set_closed(n > 0 ? State::closing : State::closed, std::move(info));
}

// For errors of the library itself: they are translated to a transport error for the peer, and
// during the handshake they also become the reason handshake() returns.
void QuicConnection::fail_liberr(int rv, const char* call) {
  if (state_ == State::handshaking && !failure_) failure_ = lib_error(call, rv);
  ngtcp2_connection_close_error cc;
  ngtcp2_connection_close_error_set_transport_error_liberr(&cc, rv, nullptr, 0);
  abort_with(cc, CloseInfo{});
}

// Closes with an application code. The error struct merely points at the reason text, which must
// stay valid until abort_with() has written the packet; info gets its own copy for closed() and
// later errors.
void QuicConnection::close(std::uint64_t code, std::string_view reason) {
  if (state_ == State::closed || state_ == State::closing || state_ == State::draining) return;
  ngtcp2_connection_close_error cc;
  ngtcp2_connection_close_error_set_application_error(
      &cc, code, reinterpret_cast<const std::uint8_t*>(reason.data()), reason.size());
  CloseInfo info;
  info.application = true;
  info.code = code;
  info.reason = std::string(reason);
  if (state_ == State::handshaking && !failure_) failure_ = Error("closed locally");
  abort_with(cc, std::move(info));
}

// Turns a connection away. It ends in closed at once and skips the waiting period, so its ids are
// freed immediately. After the handshake no packet is sent here.
void QuicConnection::refuse() {
  if (state_ == State::handshaking) {
    ngtcp2_connection_close_error cc;
    ngtcp2_connection_close_error_set_transport_error(&cc, kRefusedCode, nullptr, 0);
    abort_with(cc, CloseInfo{});
  }
  set_closed(State::closed, close_info_);
}

// Tells the peer if the connection is still open, then releases everything without waiting out the
// closing period.
void QuicConnection::shut_down() {
  close(0, "");
  set_closed(State::closed, close_info_);
}

void QuicConnection::post_close(std::uint64_t code, std::string reason) {
  asio::post(strand_, [self = shared_from_this(), code, reason = std::move(reason)] {
    self->close(code, reason);
  });
}

// The one way into the three end states, called again when closing or draining turns into closed.
// Waiters are notified last, after the state and close info they will read have been set.
void QuicConnection::set_closed(State s, CloseInfo info) {
  if (state_ == State::closed) return;
  // The first ending decides the close info. The later step to closed passes an empty one, which
  // must not replace it.
  bool first = state_ != State::closing && state_ != State::draining;
  if (first) close_info_ = std::move(info);
  state_ = s;
  ended_.store(true, std::memory_order_release);
  max_dgram_.store(0, std::memory_order_release);
  // Ends a waiting receive_datagram() with an error; that coroutine does not listen to signal_.
  rx_.close();
  if (s == State::closed) {
    timer_.cancel();
    // The endpoint may hold the last reference, and forget() would then destroy the object in the
    // middle of this method.
    auto self = shared_from_this();
    for (auto& c : cids_) ep_->remove_cid(CidKey::of(c.data(), c.size()));
    cids_.clear();
    ep_->forget(self);
  } else {
    // Answer nothing more and let the peer's late packets die for three PTOs.
    ngtcp2_duration pto = ngtcp2_conn_get_pto(conn_);
    timer_.cancel();
    // No deadline is below zero, so arm_timer() can no longer replace the wait set next. With a
    // PTO of 100 ms that wait lasts 300 ms.
    armed_at_ = 0;
    timer_.expires_after(std::chrono::nanoseconds(3 * pto));
    timer_.async_wait([self = shared_from_this()](asio::error_code ec) {
      if (!ec) self->set_closed(State::closed, {});
    });
  }
  signal_.notify();
}

Result<void> QuicConnection::ended_error() const {
  return corvane::fail(
      Error("the connection is closed: " + close_info_.to_string(), Errc::connection_lost));
}

// ---- strand coroutines ----

task<Result<void>> QuicConnection::handshake() {
  // Holds the connection while the coroutine is suspended, even if its caller and the endpoint let
  // go of it. The other strand coroutines do the same.
  auto keep = shared_from_this();
  flush();
  for (;;) {
    if (state_ == State::established) co_return Result<void>{};
    if (state_ != State::handshaking) {
      co_return corvane::fail(failure_ ? *failure_
                                       : Error("the handshake failed: " + close_info_.to_string()));
    }
    co_await signal_.wait();
  }
}

task<Result<std::shared_ptr<StreamState>>> QuicConnection::open_bi() {
  auto keep = shared_from_this();
  for (;;) {
    if (state_ != State::established) co_return corvane::fail(ended_error().error());
    std::int64_t id = -1;
    int rv = ngtcp2_conn_open_bidi_stream(conn_, &id, nullptr);
    if (rv == 0) {
      // ngtcp2 reports streams opened by the peer through on_stream_open(), but not those opened
      // here, so this one is entered by hand.
      auto s = std::make_shared<StreamState>(id);
      streams_.emplace(id, s);
      co_return s;
    }
    if (rv != NGTCP2_ERR_STREAM_ID_BLOCKED) {
      co_return corvane::fail(lib_error("ngtcp2_conn_open_bidi_stream", rv));
    }
    co_await signal_.wait();
  }
}

task<Result<std::shared_ptr<StreamState>>> QuicConnection::accept_bi() {
  auto keep = shared_from_this();
  for (;;) {
    // Checked before the state, so streams that arrived before the connection ended are still
    // handed out.
    if (!incoming_streams_.empty()) {
      auto s = std::move(incoming_streams_.front());
      incoming_streams_.pop_front();
      // Credit for one more only now: streams the node never takes cannot pile up.
      if (state_ == State::established) {
        ngtcp2_conn_extend_max_streams_bidi(conn_, 1);
        flush();
      }
      co_return s;
    }
    if (state_ != State::established) co_return corvane::fail(ended_error().error());
    co_await signal_.wait();
  }
}

// Returns when ngtcp2 has taken all the bytes, which is not yet an acknowledgement by the peer.
// Waiting here is what slows a writer to the pace of the path.
task<Result<void>> QuicConnection::write(std::shared_ptr<StreamState> s,
                                         std::vector<std::uint8_t> data) {
  auto keep = shared_from_this();
  if (state_ != State::established) co_return ended_error();
  if (s->tx_error) co_return corvane::fail(*s->tx_error);
  if (s->fin_wanted) co_return corvane::fail("the stream is already finished");
  if (data.empty()) co_return Result<void>{};
  // The stream offset at which this call is done. With tx_end at 500 and 300 new bytes it is 800,
  // so overlapping calls each wait for their own part.
  std::uint64_t target = s->tx_end + data.size();
  s->tx.push_back({s->tx_end, std::move(data)});
  s->tx_end = target;
  mark_ready(*s);
  flush();
  for (;;) {
    // Tested before the state and the error: bytes already handed over count as success even if
    // the connection ended meanwhile.
    if (s->tx_handed >= target) co_return Result<void>{};
    if (state_ != State::established) co_return ended_error();
    if (s->tx_error) co_return corvane::fail(*s->tx_error);
    co_await signal_.wait();
  }
}

task<Result<void>> QuicConnection::finish(std::shared_ptr<StreamState> s) {
  auto keep = shared_from_this();
  if (state_ != State::established) co_return ended_error();
  if (s->tx_error) co_return corvane::fail(*s->tx_error);
  // From here on write() refuses more data. flush() sends the end mark with the last bytes, or
  // alone if they have already gone.
  s->fin_wanted = true;
  mark_ready(*s);
  flush();
  for (;;) {
    if (s->fin_sent) co_return Result<void>{};
    if (state_ != State::established) co_return ended_error();
    if (s->tx_error) co_return corvane::fail(*s->tx_error);
    co_await signal_.wait();
  }
}

// Fills out completely or fails; after a failure, out may hold the bytes that did arrive, and they
// are gone from the stream. An empty out succeeds at once.
task<Result<void>> QuicConnection::read_exact(std::shared_ptr<StreamState> s,
                                              std::span<std::uint8_t> out) {
  auto keep = shared_from_this();
  std::size_t got = 0;
  for (;;) {
    std::size_t avail = s->rx.size() - s->rx_pos;
    std::size_t n = std::min(avail, out.size() - got);
    if (n > 0) {
      std::memcpy(out.data() + got, s->rx.data() + s->rx_pos, n);
      s->rx_pos += n;
      got += n;
      if (s->rx_pos == s->rx.size()) {
        s->rx.clear();
        s->rx_pos = 0;
      }
      if (state_ == State::established) {
        // Give the credit back so the peer can keep sending.
        ngtcp2_conn_extend_max_stream_offset(conn_, s->id, n);
        // The connection window is shared by the streams and counted apart from the stream's own,
        // so both must be raised by the same amount. The flush() after it carries the new limits
        // to the peer.
        ngtcp2_conn_extend_max_offset(conn_, n);
        flush();
      }
    }
    if (got == out.size()) co_return Result<void>{};
    // Tested after the copy, so bytes that came before the end mark or the reset are delivered
    // first.
    if (s->rx_fin) co_return corvane::fail("the peer finished the stream", Errc::end_of_stream);
    if (s->rx_reset) co_return corvane::fail("the peer reset the stream", Errc::connection_lost);
    if (state_ != State::established) co_return ended_error();
    co_await signal_.wait();
  }
}

// Returns as soon as the end begins, without waiting for the closing or draining period to pass.
task<CloseInfo> QuicConnection::closed() {
  auto keep = shared_from_this();
  while (state_ == State::handshaking || state_ == State::established) co_await signal_.wait();
  co_return close_info_;
}

// ---- any thread ----

Result<void> QuicConnection::send_datagram(std::span<const std::uint8_t> payload) {
  if (is_closed()) return corvane::fail("the connection is closed", Errc::connection_lost);
  // Zero before the handshake is done, after the end and when the peer takes no datagrams, so any
  // payload with content is refused then.
  std::size_t max = max_dgram_.load(std::memory_order_acquire);
  if (payload.size() > max) {
    return corvane::fail("the datagram of " + std::to_string(payload.size()) +
                         " bytes is larger than the " + std::to_string(max) +
                         " bytes that fit the path");
  }
  {
    std::lock_guard lock(tx_mu_);
    if (tx_dgrams_.size() >= kMaxQueuedDatagrams) return {};  // full: dropped like on the path
    tx_dgrams_.emplace_back(payload.begin(), payload.end());
  }
  // One wake-up for everything queued until the strand runs it.
  if (!tx_wake_.exchange(true, std::memory_order_acq_rel)) {
    asio::post(strand_, [self = shared_from_this()] {
      // Cleared before the flush, not after it: a datagram queued while flush() runs then posts a
      // new wake-up and is not left behind.
      self->tx_wake_.store(false, std::memory_order_release);
      self->flush();
    });
  }
  return {};
}

task<Result<std::vector<std::uint8_t>>> QuicConnection::receive_datagram() {
  std::optional<std::vector<std::uint8_t>> got;
  // Takes a datagram that is already waiting without suspending. If none is there or the channel
  // reports an error, got stays empty and the wait below gives the result.
  if (rx_.try_receive([&](asio::error_code ec, std::vector<std::uint8_t> d) {
        if (!ec) got = std::move(d);
      }) &&
      got) {
    co_return std::move(*got);
  }
  auto [ec, d] = co_await rx_.async_receive(asio::experimental::as_tuple(asio::use_awaitable));
  if (ec) co_return corvane::fail("the connection is closed", Errc::connection_lost);
  co_return std::move(d);
}

std::optional<std::size_t> QuicConnection::max_datagram_size() const {
  std::size_t n = max_dgram_.load(std::memory_order_acquire);
  if (n == 0) return std::nullopt;
  return n;
}

}  // namespace corvane::p2p
