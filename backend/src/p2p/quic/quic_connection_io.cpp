/*
 * Feeds received packets to ngtcp2, writes queued output as packets and acts on deadlines. read()
 * turns ngtcp2's errors into an end state and a reason, while on_timer() handles expiries and then
 * calls flush(). Every full flush ends with send(), update_stats() and arm_timer(), in that order,
 * because the timer uses a deadline from the health data just refreshed. Datagram buffers
 * circulate: from tx_free_ to a sender, through tx_dgrams_, taken_ and dgram_out_, then by way of
 * spent_ back to tx_free_.
 */
#include "p2p/quic/quic_connection.h"

#include <algorithm>
#include <cstring>

#include "base/log.h"
#include "p2p/quic/quic_endpoint.h"
#include "p2p/quic/quic_support.h"

// Packet input and output of a connection, and its one expiry timer.
namespace corvane::p2p {

using namespace quic;
using asio::ip::udp;

// ---- packet input and output ----

void QuicConnection::read(const udp::endpoint& from, std::span<const std::uint8_t> pkt) {
  // After the end packets are ignored, so a late one cannot replace the recorded reason.
  if (state_ == State::closed || state_ == State::closing || state_ == State::draining) return;
  udp::endpoint remote = from;
  ngtcp2_path path = make_path(local_, remote);
  ngtcp2_pkt_info pi{};
  ngtcp2_tstamp now = now_ns();
  int rv = ngtcp2_conn_read_pkt(conn_, &path, &pi, pkt.data(), pkt.size(), now);
  // Only packets with one of our random connection ids get here: any of them
  // counts as the peer's word, also one that ngtcp2 then discards.
  if (rv == 0) {
    health_.on_receive(now);
    return;
  }
  switch (rv) {
    // The peer has sent a CONNECTION_CLOSE. An application close keeps its code and reason for the
    // caller; a transport close is turned into failure_ only while handshaking, where handshake()
    // reports it.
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
          // Alert 120 is TLS's no_application_protocol; it is tested ahead of the general alert
          // range, which would also match it.
          failure_ = Error("the peer does not offer the protocol name", Errc::refused);
        } else if (cc.error_code > NGTCP2_CRYPTO_ERROR &&
                   cc.error_code <= NGTCP2_CRYPTO_ERROR + 255) {
          // QUIC carries a TLS alert as an offset from the crypto error base, so base + 40 is
          // reported as alert 40.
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
    case NGTCP2_ERR_DROP_CONN:
      // ngtcp2 asks here for a silent drop, so no close packet is sent.
      set_closed(State::closed, CloseInfo{});
      return;
    case NGTCP2_ERR_CRYPTO: {
      ngtcp2_connection_close_error cc;
      ngtcp2_connection_close_error_set_transport_error_tls_alert(
          &cc, ngtcp2_conn_get_tls_alert(conn_), nullptr, 0);
      // A more exact reason noted earlier is kept.
      if (!failure_) failure_ = lib_error("the TLS handshake failed", rv);
      abort_with(cc, CloseInfo{});
      return;
    }
    default:
      fail_liberr(rv, "ngtcp2_conn_read_pkt");
      return;
  }
}

void QuicConnection::mark_ready(StreamState& s) {
  // The flag keeps a stream from being listed twice, however often write() and finish() mark it.
  if (s.tx_ready) return;
  auto it = streams_.find(s.id);
  if (it == streams_.end()) return;
  s.tx_ready = true;
  ready_.push_back(it->second);
}

void QuicConnection::take_datagrams() {
  {
    // The lock covers only the swap and the return of buffers, so senders never wait for packet
    // writing.
    std::lock_guard lock(tx_mu_);
    taken_.swap(tx_dgrams_);  // both keep their room from earlier batches
    for (auto& d : spent_) {
      if (tx_free_.size() >= kMaxQueuedDatagrams) break;
      tx_free_.push_back(std::move(d));
    }
  }
  // Buffers beyond the pool's bound are freed here, outside the lock.
  spent_.clear();
  ngtcp2_tstamp now = now_ns();
  for (auto& d : taken_) {
    if (dgram_out_.size() >= kMaxQueuedDatagrams) {  // the path is slower than the sender
      spent_.push_back(std::move(d));
      continue;
    }
    // The age of a datagram counts from this moment, not from the call to send_datagram().
    dgram_out_.push_back({now, std::move(d)});
  }
  taken_.clear();
}

void QuicConnection::recycle(std::vector<std::uint8_t> spent) {
  // Only parked, without the lock; the next take_datagrams() returns it to the senders.
  spent_.push_back(std::move(spent));
}

void QuicConnection::flush() {
  if (held_) return;
  if (state_ == State::closed || state_ == State::closing || state_ == State::draining) return;
  take_datagrams();
  TxBatch& b = ep_->tx();
  ngtcp2_path_storage ps;
  ngtcp2_path_storage_zero(&ps);
  ngtcp2_pkt_info pi{};
  // Read after take_datagrams(), so ts is not below any queued_at. Otherwise the unsigned ts -
  // q.queued_at below would wrap and fresh datagrams would be dropped as too old.
  ngtcp2_tstamp ts = now_ns();
  bool dgram_blocked = state_ != State::established, streams_blocked = false;
  std::size_t max_dgram = max_datagram_size().value_or(0);
  ngtcp2_conn_stat st;
  ngtcp2_conn_get_conn_stat(conn_, &st);
  std::size_t limit = health_.write_limit(st.pto_count);
  // Packets go where ngtcp2 says: it alone decides, after validation, that the peer moved.
  auto commit = [&](ngtcp2_ssize n) {
    if (ps.path.remote.addrlen > 0 && ps.path.remote.addrlen <= sizeof(sockaddr_storage) &&
        (ps.path.remote.addrlen != remote_.size() ||
         std::memcmp(ps.path.remote.addr, remote_.data(), remote_.size()) != 0)) {
      // Packets already in the batch leave for the old address before remote_ changes.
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
      auto& q = dgram_out_.front();
      if (q.data.size() > max_dgram || ts - q.queued_at > kMaxDatagramAge) {
        recycle(std::move(q.data));
        dgram_out_.pop_front();  // the path shrank under it, or it waited too long
        continue;
      }
      int accepted = 0;
      ngtcp2_vec v{q.data.data(), q.data.size()};
      // Not a serial number but a mark: 1 when the datagram needs more than a base-size packet.
      // ngtcp2 hands it back with the acknowledgement or loss, which tells the two sizes apart.
      std::uint64_t large = q.data.size() > base_dgram_ ? 1 : 0;
      n = ngtcp2_conn_writev_datagram(conn_, &ps.path, &pi, buf, limit, &accepted,
                                      NGTCP2_WRITE_DATAGRAM_FLAG_NONE, large, &v, 1, ts);
      if (n < 0) {
        // These errors concern this one datagram, so it is dropped and the connection goes on.
        if (n == NGTCP2_ERR_INVALID_ARGUMENT || n == NGTCP2_ERR_INVALID_STATE) {
          recycle(std::move(q.data));
          dgram_out_.pop_front();
          continue;
        }
        // Packets finished earlier in this flush still go out before the connection fails.
        send();
        fail_liberr(static_cast<int>(n), "ngtcp2_conn_writev_datagram");
        return;
      }
      // Independent of n: a packet may be written without the datagram, which then stays at the
      // front for the next pass.
      if (accepted) {
        recycle(std::move(q.data));
        dgram_out_.pop_front();
      }
      if (n == 0) {
        // No room now, as with a full congestion window. Datagrams rest until the next flush, and
        // streams and control packets get their turn.
        dgram_blocked = true;
        continue;
      }
      commit(n);
      continue;
    }
    while (!streams_blocked && !ready_.empty()) {
      // A copy of the pointer, since pop_front() below may release the list's reference while s is
      // in use.
      auto s = ready_.front();
      bool fin_pending = s->fin_wanted && !s->fin_sent;
      if (s->tx_error || (s->tx_handed == s->tx_end && !fin_pending)) {
        s->tx_ready = false;
        ready_.pop_front();
        continue;
      }
      std::array<ngtcp2_vec, 16> vecs;
      std::size_t nv = 0;
      // With tx_handed at 60 and chunks of 100 bytes at 0 and 50 at 100, the first gives its last
      // 40 bytes, the second all 50, and covered ends at 150. Chunks handed over earlier are
      // passed by; they remain only for retransmission.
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
      // The fin goes along only when the vectors reach the end of the queued data. With more than
      // 16 chunks pending it waits for a later pass.
      if (fin_pending && covered == s->tx_end) flags |= NGTCP2_WRITE_STREAM_FLAG_FIN;
      ngtcp2_ssize taken = -1;
      n = ngtcp2_conn_writev_stream(conn_, &ps.path, &pi, buf, limit, &taken, flags, s->id,
                                    vecs.data(), nv, ts);
      if (n < 0) {
        if (n == NGTCP2_ERR_STREAM_DATA_BLOCKED) {
          // Flow control holds back this stream alone, so it leaves the list and the next one is
          // tried.
          s->tx_ready = false;  // on_stream_credit lists it again
          ready_.pop_front();
          n = 0;
          continue;
        }
        if (n == NGTCP2_ERR_STREAM_SHUT_WR || n == NGTCP2_ERR_STREAM_NOT_FOUND) {
          // Wakes write() and finish() with an error, as their counters would never advance again.
          if (!s->tx_error) s->tx_error = Error("the stream was closed");
          s->tx_ready = false;
          ready_.pop_front();
          signal_.notify_waiters();
          n = 0;
          continue;
        }
        send();
        fail_liberr(static_cast<int>(n), "ngtcp2_conn_writev_stream");
        return;
      }
      // Zero is a real result, a bare fin; -1 means that the packet holds nothing of this stream.
      if (taken >= 0) {
        s->tx_handed += static_cast<std::uint64_t>(taken);
        // ngtcp2 may take only part of the data and then leaves the fin out, hence the second
        // condition.
        if ((flags & NGTCP2_WRITE_STREAM_FLAG_FIN) && s->tx_handed == s->tx_end) s->fin_sent = true;
        signal_.notify_waiters();
      }
      if (n == 0) streams_blocked = true;
      // One packet per pass: it must be committed before the next is written. A stream with more
      // to send stays at the front.
      break;
    }
    if (n > 0) {
      commit(n);
      continue;
    }
    if (!streams_blocked && !ready_.empty()) continue;
    // Carries what needs no payload of ours, such as acknowledgements, credit and handshake data.
    n = ngtcp2_conn_write_pkt(conn_, &ps.path, &pi, buf, limit, ts);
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

void QuicConnection::update_stats() {
  ngtcp2_conn_stat st;
  ngtcp2_conn_get_conn_stat(conn_, &st);
  ngtcp2_tstamp now = now_ns();
  health_.on_stats(now, {std::chrono::nanoseconds(st.smoothed_rtt),
                         std::chrono::nanoseconds(ngtcp2_conn_get_pto(conn_)), st.pto_count});
  if (health_.packet_limit() != logged_limit_) {
    logged_limit_ = health_.packet_limit();
    log::get(log::kTargetP2p)
        ->debug("packets to {}: at most {} bytes", remote_id_.to_hex().substr(0, 8), logged_limit_);
  }
  rtt_us_.store(
      std::chrono::duration_cast<std::chrono::microseconds>(health_.shown_rtt(now)).count(),
      std::memory_order_relaxed);
  // Stays 0 unless the peer announced that it takes datagrams, and send_datagram() then refuses
  // them.
  std::size_t size = 0;
  if (state_ == State::established) {
    const ngtcp2_transport_params* rp = ngtcp2_conn_get_remote_transport_params(conn_);
    if (rp && rp->max_datagram_frame_size > 0) {
      // Short header: 1 + dcid + packet number (up to 4) + AEAD tag 16; the
      // DATAGRAM frame: type 1 + length varint 2.
      auto fits = [&](std::size_t packet) -> std::size_t {
        // With a peer id of 8 bytes this is 1 + 8 + 4 + 16 + 3 = 32, so a packet of 1200 holds
        // 1168 bytes, or 997 when the peer caps its frames at 1000.
        std::size_t overhead = 1 + rp->initial_scid.datalen + 4 + 16 + 3;
        std::size_t frame_cap =
            rp->max_datagram_frame_size > 3 ? rp->max_datagram_frame_size - 3 : 0;
        return packet > overhead ? std::min(packet - overhead, frame_cap) : 0;
      };
      size = fits(
          std::min(ngtcp2_conn_get_path_max_tx_udp_payload_size(conn_), health_.packet_limit()));
      base_dgram_ = fits(NGTCP2_MAX_UDP_PAYLOAD_SIZE);
    }
  }
  max_dgram_.store(size, std::memory_order_release);
}

void QuicConnection::arm_timer() {
  ngtcp2_tstamp expiry = ngtcp2_conn_get_expiry(conn_);
  if (state_ == State::established) expiry = std::min(expiry, health_.next_deadline());
  // Armed for 100 and asked for 150, the timer stays: at 100 on_timer() finds nothing due and its
  // flush arms 150. Only an earlier expiry replaces the wait.
  if (expiry >= armed_at_) return;  // the armed wait fires first and re-checks
  armed_at_ = expiry;
  ngtcp2_tstamp now = now_ns();
  auto delay = std::chrono::nanoseconds(expiry > now ? expiry - now : 0);
  // This cancels the previous wait, whose handler then gets an error and leaves armed_at_ alone.
  timer_.expires_after(delay);
  timer_.async_wait([self = shared_from_this()](asio::error_code ec) {
    if (ec) return;
    // Reset before on_timer(), or the arm_timer() inside its flush would take the spent wait for a
    // live one and arm nothing.
    self->armed_at_ = UINT64_MAX;
    self->on_timer();
  });
}

void QuicConnection::on_timer() {
  if (state_ == State::closing || state_ == State::draining) {
    // Passes the recorded close_info_ on, so the reason survives the last step.
    set_closed(State::closed, close_info_);
    return;
  }
  if (state_ == State::closed) return;
  ngtcp2_tstamp now = now_ns();
  if (state_ == State::established) {
    if (health_.dead(now)) {
      end_dead();
      return;
    }
    health_.on_time(now);
  }
  // The timer may have fired for a health deadline or an expiry since moved, so ngtcp2 is called
  // only when its own is due.
  if (ngtcp2_conn_get_expiry(conn_) <= now) {
    int rv = ngtcp2_conn_handle_expiry(conn_, now);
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
  // Sends whatever the expiry made due, such as probes, and arms the timer again.
  flush();
}

void QuicConnection::end_dead() {
  // Said to the peer all the same: when only our direction still carries, it
  // learns at once instead of after its own dead time.
  static constexpr std::string_view kReason = "the path carried nothing";
  ngtcp2_connection_close_error cc;
  // A transport close, so a peer running read() does not record it as an application close. The
  // error struct keeps only a pointer to the reason, which the static string outlives.
  ngtcp2_connection_close_error_set_transport_error(
      &cc, NGTCP2_NO_ERROR, reinterpret_cast<const std::uint8_t*>(kReason.data()), kReason.size());
  CloseInfo info;
  info.reason = std::string(kReason);
  abort_with(cc, std::move(info));
}

}  // namespace corvane::p2p
