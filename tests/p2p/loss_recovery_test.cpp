// The QUIC library on a clock the test drives, over an in-memory link that can
// drop everything for a while: a connection that carries only datagrams (what a
// member sends for a game) must carry again soon after the link comes back. The
// library's own probes are what bring it back: a DATAGRAM frame must arm the
// probe timeout, and the backoff of that timeout must stay short enough.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>
#include <sodium.h>

#include <array>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "p2p/quic/tls_identity.h"

namespace corvane::p2p {
namespace {

using Time = ngtcp2_tstamp;
// ngtcp2 counts time in nanoseconds, so a millisecond is 1,000,000 units.
constexpr Time kMs = 1'000'000;
constexpr Time kSecond = 1000 * kMs;
constexpr std::size_t kPacket = 1452;

// GnuTLS takes 0 from a verify function as acceptance, so the handshake here never depends on who
// the peer is.
int accept_any(gnutls_session_t) {
  return 0;
}

// One side of the connection, with its TLS session.
struct Peer {
  bool server = false;
  ngtcp2_conn* conn = nullptr;
  gnutls_session_t tls = nullptr;
  // The TLS side finds the connection through this: the session points at `ref`, and `ref` points
  // back at the Peer. A Peer must therefore stay at one address once start_tls has run.
  ngtcp2_crypto_conn_ref ref{};
  std::optional<TlsIdentity> identity;
  sockaddr_in local{}, remote{};
  bool confirmed = false;
  std::vector<Time> received;  // when each datagram arrived
  // Link::run sets this before it delivers packets, since the datagram callback has no other way
  // to learn the time.
  Time now = 0;                // the clock, for callbacks that report times

  // The connection goes before the TLS session it holds a handle to. The credentials in `identity`
  // are a member, destroyed after this body, so they outlast the session that uses them.
  ~Peer() {
    if (conn) ngtcp2_conn_del(conn);
    if (tls) gnutls_deinit(tls);
  }
  // The path holds pointers into this Peer, not copies of the addresses, and is valid only as long
  // as the Peer is.
  ngtcp2_path path() {
    return {{reinterpret_cast<ngtcp2_sockaddr*>(&local), sizeof local},
            {reinterpret_cast<ngtcp2_sockaddr*>(&remote), sizeof remote},
            nullptr};
  }
};

Peer& peer_of(void* user_data) {
  return *static_cast<Peer*>(user_data);
}

// The crypto work is left to ngtcp2's GnuTLS helpers. The two roles differ in who starts the
// Initial keys, in Retry, which only a client receives, and in which event marks the handshake as
// confirmed.
ngtcp2_callbacks callbacks(bool server) {
  ngtcp2_callbacks cb{};
  cb.client_initial = server ? nullptr : ngtcp2_crypto_client_initial_cb;
  cb.recv_client_initial = server ? ngtcp2_crypto_recv_client_initial_cb : nullptr;
  cb.recv_crypto_data = ngtcp2_crypto_recv_crypto_data_cb;
  cb.encrypt = ngtcp2_crypto_encrypt_cb;
  cb.decrypt = ngtcp2_crypto_decrypt_cb;
  cb.hp_mask = ngtcp2_crypto_hp_mask_cb;
  cb.recv_retry = server ? nullptr : ngtcp2_crypto_recv_retry_cb;
  cb.update_key = ngtcp2_crypto_update_key_cb;
  cb.delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb;
  cb.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
  cb.get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb;
  cb.version_negotiation = ngtcp2_crypto_version_negotiation_cb;
  cb.rand = [](std::uint8_t* dest, std::size_t len, const ngtcp2_rand_ctx*) {
    randombytes_buf(dest, len);
  };
  cb.get_new_connection_id = [](ngtcp2_conn*, ngtcp2_cid* cid, std::uint8_t* token, std::size_t len,
                                void*) {
    cid->datalen = len;
    randombytes_buf(cid->data, len);
    randombytes_buf(token, NGTCP2_STATELESS_RESET_TOKENLEN);
    return 0;
  };
  // A client learns of confirmation from a frame the server sends, so this can come later than the
  // end of its own handshake. Until then Link::run queues no datagrams.
  cb.handshake_confirmed = [](ngtcp2_conn*, void* u) {
    peer_of(u).confirmed = true;
    return 0;
  };
  if (server) {
    cb.handshake_completed = [](ngtcp2_conn*, void* u) {
      peer_of(u).confirmed = true;  // a server's handshake is confirmed when it completes
      return 0;
    };
  }
  // Only the arrival time is kept. The clock never runs backwards, so `received` stays sorted,
  // which the test's binary searches need.
  cb.recv_datagram = [](ngtcp2_conn*, std::uint32_t, const std::uint8_t*, std::size_t, void* u) {
    peer_of(u).received.push_back(peer_of(u).now);
    return 0;
  };
  return cb;
}

// Needs `p.conn` to exist already, because the last step hands the session to it, and must run
// before the connection writes or reads its first packet.
void start_tls(Peer& p) {
  p.identity.emplace(std::move(*TlsIdentity::create(SecretKey::generate(), accept_any)));
  ASSERT_EQ(gnutls_init(&p.tls, (p.server ? GNUTLS_SERVER : GNUTLS_CLIENT) | GNUTLS_NO_SIGNAL), 0);
  ASSERT_EQ(p.server ? ngtcp2_crypto_gnutls_configure_server_session(p.tls)
                     : ngtcp2_crypto_gnutls_configure_client_session(p.tls),
            0);
  ASSERT_GE(gnutls_priority_set_direct(
                p.tls, "NORMAL:-VERS-ALL:+VERS-TLS1.3:%DISABLE_TLS13_COMPAT_MODE", nullptr),
            0);
  ASSERT_GE(gnutls_credentials_set(p.tls, GNUTLS_CRD_CERTIFICATE, p.identity->credentials()), 0);
  // The server asks for a certificate too, so both sides present one, and a client without one
  // fails the handshake.
  if (p.server) gnutls_certificate_server_set_request(p.tls, GNUTLS_CERT_REQUIRE);
  // Both sides offer the same one-byte protocol name. With the mandatory flag, a handshake without
  // a common name fails.
  gnutls_datum_t alpn{reinterpret_cast<unsigned char*>(const_cast<char*>("t")), 1};
  ASSERT_GE(gnutls_alpn_set_protocols(p.tls, &alpn, 1, GNUTLS_ALPN_MANDATORY), 0);
  p.ref.get_conn = [](ngtcp2_crypto_conn_ref* r) { return peer_of(r->user_data).conn; };
  p.ref.user_data = &p;
  gnutls_session_set_ptr(p.tls, &p.ref);
  ngtcp2_conn_set_tls_native_handle(p.conn, p.tls);
}

ngtcp2_settings settings(Time now) {
  ngtcp2_settings s;
  ngtcp2_settings_default(&s);
  s.initial_ts = now;
  // Matches the link's real round trip of 5 ms each way, so the first probe timeouts are not
  // computed from the library's much longer default.
  s.initial_rtt = 10 * kMs;
  s.max_tx_udp_payload_size = kPacket;
  return s;
}

ngtcp2_transport_params params() {
  ngtcp2_transport_params p;
  ngtcp2_transport_params_default(&p);
  p.initial_max_data = 1 << 20;
  p.initial_max_streams_bidi = 1;
  p.max_idle_timeout = 120 * kSecond;  // outlives every outage here
  // A QUIC peer may send DATAGRAM frames only if the other side announces a nonzero size here.
  p.max_datagram_frame_size = 65535;
  return p;
}

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// A client that sends a 200-byte datagram every 2 ms to a server over a link
// with 5 ms each way, which drops every packet (of one or both directions)
// while an outage lasts.
class Link {
 public:
  enum class Outage { client_to_server, both_ways };

  Link() {
    client_.local = loopback(1000);
    client_.remote = loopback(2000);
    server_.server = true;
    server_.local = client_.remote;
    server_.remote = client_.local;
    ngtcp2_cid dcid{}, scid{};
    dcid.datalen = scid.datalen = 16;
    randombytes_buf(dcid.data, 16);
    randombytes_buf(scid.data, 16);
    auto cb = callbacks(false);
    auto st = settings(now_);
    auto tp = params();
    ngtcp2_path path = client_.path();
    EXPECT_EQ(ngtcp2_conn_client_new(&client_.conn, &dcid, &scid, &path, NGTCP2_PROTO_VER_V1, &cb,
                                     &st, &tp, nullptr, &client_),
              0);
    start_tls(client_);
  }

  // Runs until `until`, dropping packets while `now` is inside [drop_from, drop_to).
  void run(Time until, Time drop_from = 0, Time drop_to = 0, Outage kind = Outage::both_ways) {
    drop_from_ = drop_from;
    drop_to_ = drop_to;
    kind_ = kind;
    // Each turn lets both sides write, jumps the clock to the next event, delivers what has
    // arrived, runs expired timers and queues a datagram if one is due. Nothing waits in real
    // time, so a 30 s outage costs only the work done in it.
    while (now_ < until) {
      write(client_, true);
      if (server_.conn) write(server_, false);
      Time next = std::min(until, next_datagram_);
      for (Peer* p : {&client_, &server_}) {
        if (p->conn) next = std::min(next, ngtcp2_conn_get_expiry(p->conn));
      }
      // Every packet takes the same 5 ms and the clock never goes back, so the front of the queue
      // is the earliest arrival.
      if (!wire_.empty()) next = std::min(next, wire_.front().at);
      // A timer may already be past, and the clock must not follow it backwards. On the first turn
      // next_datagram_ is 0 while now_ is 1 s, so the time stays at 1 s.
      now_ = std::max(now_, next);
      client_.now = server_.now = now_;
      deliver();
      // Timers come after delivery and their expiry is read afresh, so an acknowledgement that has
      // just arrived can still call off a probe.
      for (Peer* p : {&client_, &server_}) {
        if (p->conn && ngtcp2_conn_get_expiry(p->conn) <= now_) {
          ASSERT_EQ(ngtcp2_conn_handle_expiry(p->conn, now_), 0);
        }
      }
      if (now_ >= next_datagram_) {
        if (client_.confirmed) {
          outbox_.emplace_back(200, std::uint8_t{0x45});
          // At one datagram every 2 ms, 64 of them are the last 128 ms of traffic. After a long
          // outage the client sends recent data instead of the whole backlog.
          if (outbox_.size() > 64) outbox_.pop_front();  // a bounded queue, newest kept
        }
        next_datagram_ = now_ + 2 * kMs;
      }
    }
  }

  Time now() const { return now_; }
  const Peer& server() const { return server_; }
  bool up() const { return client_.confirmed && server_.confirmed; }

 private:
  struct Packet {
    Time at;
    bool to_server;
    std::vector<std::uint8_t> bytes;
  };

  bool dropped(bool to_server) const {
    // Judged when a packet is sent, not when it arrives: one sent just before the outage still
    // gets through. The default range from 0 to 0 is empty and drops nothing.
    bool outage = now_ >= drop_from_ && now_ < drop_to_;
    return outage && (to_server || kind_ == Outage::both_ways);
  }

  void send(bool to_server, const std::uint8_t* data, std::size_t len) {
    if (dropped(to_server)) return;
    wire_.push_back({now_ + 5 * kMs, to_server, {data, data + len}});
  }

  void write(Peer& p, bool is_client) {
    std::array<std::uint8_t, kPacket> buf;
    // Bounds the packets written in one call, so a connection that always has more to write cannot
    // hang the test.
    for (int guard = 0; guard < 1000; ++guard) {
      ngtcp2_path_storage ps;
      ngtcp2_path_storage_zero(&ps);
      ngtcp2_pkt_info pi{};
      ngtcp2_ssize n;
      // Without a datagram to send, the plain write below still carries handshake data,
      // acknowledgements and probes. The server always takes that way.
      bool had_datagram = is_client && p.confirmed && !outbox_.empty();
      int accepted = 0;
      if (had_datagram) {
        ngtcp2_vec v{outbox_.front().data(), outbox_.front().size()};
        n = ngtcp2_conn_writev_datagram(p.conn, &ps.path, &pi, buf.data(), buf.size(), &accepted,
                                        NGTCP2_WRITE_DATAGRAM_FLAG_NONE, 0, &v, 1, now_);
        // The library may fill a packet without taking the datagram, which then stays at the front
        // for the next try.
        if (accepted) outbox_.pop_front();
      } else {
        n = ngtcp2_conn_write_pkt(p.conn, &ps.path, &pi, buf.data(), buf.size(), now_);
      }
      ASSERT_GE(n, 0) << ngtcp2_strerror(static_cast<int>(n));
      if (n == 0) return;  // nothing more, or the congestion window is full
      send(is_client, buf.data(), static_cast<std::size_t>(n));
    }
  }

  void deliver() {
    while (!wire_.empty() && wire_.front().at <= now_) {
      Packet pkt = std::move(wire_.front());
      wire_.pop_front();
      Peer& to = pkt.to_server ? server_ : client_;
      // The server has no connection until the client's first packet comes. accept() builds one
      // from its header, and the same packet is then read into it.
      if (!to.conn) accept(pkt.bytes);
      ngtcp2_path path = to.path();
      ngtcp2_pkt_info pi{};
      int rv = ngtcp2_conn_read_pkt(to.conn, &path, &pi, pkt.bytes.data(), pkt.bytes.size(), now_);
      ASSERT_EQ(rv, 0) << ngtcp2_strerror(rv);
    }
  }

  void accept(const std::vector<std::uint8_t>& first) {
    ngtcp2_pkt_hd hd;
    ASSERT_EQ(ngtcp2_accept(&hd, first.data(), first.size()), 0);
    ngtcp2_cid scid{};
    scid.datalen = 16;
    randombytes_buf(scid.data, 16);
    auto cb = callbacks(true);
    auto st = settings(now_);
    auto tp = params();
    // The client picked this id at random for its first packet and checks that the server's
    // transport parameters repeat it; without it the handshake fails.
    tp.original_dcid = hd.dcid;
    ngtcp2_path path = server_.path();
    ASSERT_EQ(ngtcp2_conn_server_new(&server_.conn, &hd.scid, &scid, &path, hd.version, &cb, &st,
                                     &tp, nullptr, &server_),
              0);
    start_tls(server_);
  }

  // The connections keep pointers to these two, so a Link must not be moved or copied.
  Peer client_, server_;
  std::deque<Packet> wire_;
  std::deque<std::vector<std::uint8_t>> outbox_;
  Time now_ = 1 * kSecond;
  Time next_datagram_ = 0;
  Time drop_from_ = 0, drop_to_ = 0;
  Outage kind_ = Outage::both_ways;
};

TEST(LossRecovery, DatagramsFlowAgainSoonAfterAnOutageUnderLoad) {
  struct Case {
    const char* name;
    Time outage;
    Link::Outage kind;
  };
  const Case cases[] = {
      {"2 s, client to server only", 2 * kSecond, Link::Outage::client_to_server},
      {"2 s, both ways", 2 * kSecond, Link::Outage::both_ways},
      {"30 s, both ways", 30 * kSecond, Link::Outage::both_ways},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Link link;
    // Two seconds at 500 datagrams a second give at most 1,000, less those skipped during the
    // handshake. More than 500 shows that the stream was flowing before the outage.
    link.run(link.now() + 2 * kSecond);
    ASSERT_TRUE(link.up());
    ASSERT_GT(link.server().received.size(), 500u);
    Time from = link.now(), to = from + c.outage;
    link.run(to + 3 * kSecond, from, to, c.kind);

    const auto& got = link.server().received;
    auto after = std::lower_bound(got.begin(), got.end(), to);
    ASSERT_NE(after, got.end()) << "nothing arrived in the 3 s after the outage";
    // With probes at most half a second apart: the first answered one within
    // that, plus the round trip.
    EXPECT_LE(*after - to, 600 * kMs);
    // And then the stream runs at its rate again: 500 a second.
    auto steady = std::lower_bound(got.begin(), got.end(), *after + kSecond);
    // The counted second starts 1 s after the first arrival. If that came 600 ms after the outage,
    // the window ends at 2,600 ms, inside the 3 s that were run. Of the 500 datagrams expected,
    // 450 suffice.
    auto end = std::lower_bound(got.begin(), got.end(), *after + 2 * kSecond);
    EXPECT_GE(end - steady, 450);
  }
}

}  // namespace
}  // namespace corvane::p2p
