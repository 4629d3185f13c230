/*
 * Serves the callers of a connection, who wait while other code moves the packets. The coroutines
 * loop: they test their own condition and the connection state, sleep on signal_, then test again,
 * because a wake-up says only that something changed. Output goes into the stream and through
 * flush(), which advances the counters that the writer waits on; input is taken from what the
 * connection has buffered, and reading it returns credit to the peer. Datagram senders stay off
 * the strand and share with it only atomics and the queue under tx_mu_.
 */
#include "p2p/quic/quic_connection.h"

#include <asio/experimental/as_tuple.hpp>

#include <algorithm>
#include <cstring>

#include "p2p/quic/quic_support.h"

// What callers wait for: handshake, streams, datagrams, the end.
namespace corvane::p2p {

using namespace quic;

// ---- strand coroutines ----

task<Result<void>> QuicConnection::handshake() {
  // The coroutine holds its own reference, so the object outlives every suspension even if the
  // last outside owner lets go.
  auto keep = shared_from_this();
  // While the connection is held this returns at once, and the loop waits until other code drives
  // the handshake on.
  flush();
  for (;;) {
    if (state_ == State::established) co_return Result<void>{};
    if (state_ != State::handshaking) {
      co_return corvane::fail(failure_ ? *failure_
                                       : Error("the handshake failed: " + close_info_.to_string()));
    }
    co_await signal_.notified();
  }
}

task<Result<std::shared_ptr<StreamState>>> QuicConnection::open_bi() {
  auto keep = shared_from_this();
  for (;;) {
    if (state_ != State::established) co_return corvane::fail(ended_error().error());
    std::int64_t id = -1;
    // Opening is local and sends nothing: the peer learns of the stream with its first data or
    // fin.
    int rv = ngtcp2_conn_open_bidi_stream(conn_, &id, nullptr);
    if (rv == 0) {
      auto s = std::make_shared<StreamState>(id);
      streams_.emplace(id, s);
      co_return s;
    }
    // Blocked means that the peer's stream limit is reached, which passes when it grants more; any
    // other error is final.
    if (rv != NGTCP2_ERR_STREAM_ID_BLOCKED) {
      co_return corvane::fail(lib_error("ngtcp2_conn_open_bidi_stream", rv));
    }
    co_await signal_.notified();
  }
}

task<Result<std::shared_ptr<StreamState>>> QuicConnection::accept_bi() {
  auto keep = shared_from_this();
  for (;;) {
    // Tested before the state, so streams that arrived before the end are still handed out.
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
    co_await signal_.notified();
  }
}

task<Result<void>> QuicConnection::write(std::shared_ptr<StreamState> s,
                                         std::vector<std::uint8_t> data) {
  auto keep = shared_from_this();
  if (state_ != State::established) co_return ended_error();
  if (s->tx_error) co_return corvane::fail(*s->tx_error);
  if (s->fin_wanted) co_return corvane::fail("the stream is already finished");
  if (data.empty()) co_return Result<void>{};
  // With tx_end at 100 and 50 new bytes, the chunk gets offset 100 and the call returns once
  // tx_handed reaches 150. That means taken by ngtcp2, not acknowledged by the peer.
  std::uint64_t target = s->tx_end + data.size();
  s->tx.push_back({s->tx_end, std::move(data)});
  s->tx_end = target;
  mark_ready(*s);
  flush();
  for (;;) {
    // Tested before the state: bytes already handed over count as written even if the connection
    // has ended since.
    if (s->tx_handed >= target) co_return Result<void>{};
    if (state_ != State::established) co_return ended_error();
    if (s->tx_error) co_return corvane::fail(*s->tx_error);
    co_await signal_.notified();
  }
}

task<Result<void>> QuicConnection::finish(std::shared_ptr<StreamState> s) {
  auto keep = shared_from_this();
  if (state_ != State::established) co_return ended_error();
  if (s->tx_error) co_return corvane::fail(*s->tx_error);
  s->fin_wanted = true;
  mark_ready(*s);
  flush();
  for (;;) {
    // A repeated finish() succeeds here at once, as fin_sent stays set.
    if (s->fin_sent) co_return Result<void>{};
    if (state_ != State::established) co_return ended_error();
    if (s->tx_error) co_return corvane::fail(*s->tx_error);
    co_await signal_.notified();
  }
}

task<Result<void>> QuicConnection::read_exact(std::shared_ptr<StreamState> s,
                                              std::span<std::uint8_t> out) {
  auto keep = shared_from_this();
  std::size_t got = 0;
  for (;;) {
    // With 10 bytes in rx and rx_pos at 4, 6 are left; a caller who still needs 4 takes those and
    // the rest waits for the next read.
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
        // QUIC limits the stream and the whole connection separately, so both windows must grow by
        // n or one of them would stall the peer.
        ngtcp2_conn_extend_max_offset(conn_, n);
        flush();
      }
    }
    // Buffered bytes come before fin, reset and connection end, so data that arrived ahead of them
    // is still delivered. On failure the bytes copied so far are consumed and their count is not
    // reported.
    if (got == out.size()) co_return Result<void>{};
    if (s->rx_fin) co_return corvane::fail("the peer finished the stream", Errc::end_of_stream);
    if (s->rx_reset) co_return corvane::fail("the peer reset the stream", Errc::connection_lost);
    if (state_ != State::established) co_return ended_error();
    co_await signal_.notified();
  }
}

// Returns as soon as closing or draining begins, without waiting for the final closed state.
task<CloseInfo> QuicConnection::closed() {
  auto keep = shared_from_this();
  while (state_ == State::handshaking || state_ == State::established) co_await signal_.notified();
  co_return close_info_;
}

// ---- any thread ----

Result<void> QuicConnection::send_datagram(std::span<const std::uint8_t> head,
                                           std::span<const std::uint8_t> body) {
  if (is_closed()) return corvane::fail("the connection is closed", Errc::connection_lost);
  const std::size_t size = head.size() + body.size();
  // ngtcp2 asserts on an empty DATAGRAM frame, which would end the process.
  if (size == 0) return corvane::fail("an empty datagram cannot be sent");
  // The limit is 0 until the handshake is done, so every datagram is turned down before that.
  std::size_t max = max_dgram_.load(std::memory_order_acquire);
  if (size > max) {
    return corvane::fail("the datagram of " + std::to_string(size) + " bytes is larger than the " +
                         std::to_string(max) + " bytes that fit the path");
  }
  {
    std::lock_guard lock(tx_mu_);
    if (tx_dgrams_.size() >= kMaxQueuedDatagrams) return {};  // full: dropped like on the path
    std::vector<std::uint8_t>& d = tx_dgrams_.emplace_back();
    // The swap brings in a used buffer with its capacity, so the resize below seldom has to
    // allocate.
    if (!tx_free_.empty()) {
      d.swap(tx_free_.back());
      tx_free_.pop_back();
    }
    d.resize(size);
    if (!head.empty()) std::memcpy(d.data(), head.data(), head.size());
    if (!body.empty()) std::memcpy(d.data() + head.size(), body.data(), body.size());
  }
  // One wake-up for everything queued until the strand runs it.
  if (!tx_wake_.exchange(true, std::memory_order_acq_rel)) {
    asio::post(strand_, [self = shared_from_this()] {
      // Cleared before the flush: a datagram queued after flush() has emptied the queue then posts
      // a new wake-up. In the other order it could stay behind with nobody to send it.
      self->tx_wake_.store(false, std::memory_order_release);
      self->flush();
    });
  }
  return {};
}

task<Result<std::vector<std::uint8_t>>> QuicConnection::receive_datagram() {
  std::optional<std::vector<std::uint8_t>> got;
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

void QuicConnection::set_datagram_sink(DatagramSink sink) {
  asio::post(strand_, [self = shared_from_this(), sink = std::move(sink)]() mutable {
    if (self->state_ != State::handshaking && self->state_ != State::established) return;
    // The backlog goes out before sink_ is set, which keeps older datagrams ahead of new ones.
    while (self->rx_.try_receive([&](asio::error_code ec, std::vector<std::uint8_t> d) {
      if (!ec) sink(d);
    })) {
    }
    self->sink_ = std::move(sink);
  });
}

std::optional<std::size_t> QuicConnection::max_datagram_size() const {
  std::size_t n = max_dgram_.load(std::memory_order_acquire);
  // Zero stands for no datagrams: not established, or the peer does not accept them.
  if (n == 0) return std::nullopt;
  return n;
}

}  // namespace corvane::p2p
