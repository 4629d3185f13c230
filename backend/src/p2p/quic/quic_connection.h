// One QUIC connection (ngtcp2 + GnuTLS), driven by its endpoint.
//
// Flow, all on the endpoint's strand unless marked "any thread":
//  1. The endpoint hands each packet whose destination id belongs to us to read();
//     after a batch it calls flush() once per connection it touched.
//  2. flush() writes queued datagrams, then stream data, then bare control
//     packets into the endpoint's send batch until ngtcp2 has nothing more or the
//     congestion window is full, and re-arms the one expiry timer.
//  3. ngtcp2 callbacks only record what happened and wake waiters (signal_);
//     they never read, write or close.
//  4. The public coroutines (handshake, streams, closed) run on the strand and
//     wait on signal_. Datagrams bypass the strand on the caller's side:
//     send_datagram appends to a mutex-guarded queue and posts one coalesced
//     wake-up; received datagrams go to the sink given to set_datagram_sink,
//     on the strand, or else wait in a bounded thread-safe channel that
//     receive_datagram reads on the caller's own executor.
//
// State: handshaking -> established -> closing (we closed) | draining (peer
// closed) -> closed. Any state may go straight to closed (timeout, fatal error,
// endpoint close). closed is terminal; only set_closed() writes the state.
#pragma once

#include <gnutls/gnutls.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>

#include <asio/experimental/concurrent_channel.hpp>
#include <asio/ip/udp.hpp>
#include <asio/steady_timer.hpp>

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/endpoint_id.h"
#include "base/error.h"
#include "p2p/endpoint_values.h"
#include "p2p/quic/packet_path.h"
#include "p2p/quic/path_health.h"
#include "p2p/strand.h"
#include "runtime/notify.h"

namespace corvane::p2p {

class QuicEndpoint;

// One bidirectional stream. Touched on the strand only.
struct StreamState {
  explicit StreamState(std::int64_t stream_id) : id(stream_id) {}
  std::int64_t id;

  struct Chunk {
    std::uint64_t offset;
    std::vector<std::uint8_t> data;
  };
  std::deque<Chunk> tx;         // sent data kept until acknowledged, in stream order
  std::uint64_t tx_end = 0;     // stream offset after the last queued byte
  std::uint64_t tx_handed = 0;  // bytes that ngtcp2 has taken
  bool fin_wanted = false;
  bool fin_sent = false;
  bool tx_ready = false;  // listed in the connection's ready list
  std::optional<Error> tx_error;

  std::vector<std::uint8_t> rx;  // received, not yet read; rx_pos bytes of it consumed
  std::size_t rx_pos = 0;
  bool rx_fin = false;
  bool rx_reset = false;
};

class QuicConnection : public std::enable_shared_from_this<QuicConnection> {
 public:
  enum class State : std::uint8_t { handshaking, established, closing, draining, closed };

  // Strand. A dial to `remote` that must prove `expected` and speak `alpn`;
  // over `path` when given (then `remote` is ignored).
  static Result<std::shared_ptr<QuicConnection>> client(std::shared_ptr<QuicEndpoint> ep,
                                                        const asio::ip::udp::endpoint& remote,
                                                        const EndpointId& expected,
                                                        const std::string& alpn,
                                                        std::shared_ptr<PacketPath> path = nullptr);
  // Strand. The answer to a client's first Initial packet `hd`, which came
  // over `path` when given.
  static Result<std::shared_ptr<QuicConnection>> server(std::shared_ptr<QuicEndpoint> ep,
                                                        const asio::ip::udp::endpoint& local,
                                                        const asio::ip::udp::endpoint& remote,
                                                        const ngtcp2_pkt_hd& hd,
                                                        std::shared_ptr<PacketPath> path = nullptr);
  QuicConnection(const QuicConnection&) = delete;
  QuicConnection& operator=(const QuicConnection&) = delete;
  ~QuicConnection();

  // Strand: packet input and output.
  void read(const asio::ip::udp::endpoint& from, std::span<const std::uint8_t> pkt);
  void flush();
  void close(std::uint64_t code, std::string_view reason);
  // The endpoint is closing: send our close and end at once.
  void shut_down();
  // A server connection starts held: it reads but sends nothing until released.
  bool heard_client_hello() const { return heard_hello_; }
  bool established() const { return state_ == State::established; }
  // Before the handshake: client dials to one peer that race share `won`. The first
  // to complete its handshake takes it; any other ends before its last handshake
  // message leaves, so that the peer never completes two of them.
  void race_with(std::shared_ptr<bool> won) { race_won_ = std::move(won); }
  void release() { held_ = false; }
  // Held: answers CONNECTION_REFUSED and ends. discard() ends without a word.
  void refuse();
  void discard() { set_closed(State::closed, {}); }

  // Strand coroutines.
  task<Result<void>> handshake();
  task<Result<std::shared_ptr<StreamState>>> open_bi();
  task<Result<std::shared_ptr<StreamState>>> accept_bi();
  task<Result<void>> write(std::shared_ptr<StreamState> s, std::vector<std::uint8_t> data);
  task<Result<void>> finish(std::shared_ptr<StreamState> s);
  task<Result<void>> read_exact(std::shared_ptr<StreamState> s, std::span<std::uint8_t> out);
  task<CloseInfo> closed();

  // Any thread.
  // One datagram of `head` and `body`.
  Result<void> send_datagram(std::span<const std::uint8_t> head,
                             std::span<const std::uint8_t> body);
  task<Result<std::vector<std::uint8_t>>> receive_datagram();
  // From the strand's next turn on: the waiting datagrams, then every new one.
  void set_datagram_sink(DatagramSink sink);
  std::optional<std::size_t> max_datagram_size() const;
  bool is_closed() const { return ended_.load(std::memory_order_acquire); }
  std::chrono::microseconds rtt() const {
    return std::chrono::microseconds(rtt_us_.load(std::memory_order_relaxed));
  }
  void post_close(std::uint64_t code, std::string reason);
  PathKind path_kind() const { return path_ ? path_->kind() : PathKind::direct; }

  const Strand& strand_of() const { return strand_; }
  // Fixed once the handshake is done.
  const std::string& alpn() const { return alpn_; }
  const EndpointId& remote_id() const { return remote_id_; }

  bool touched = false;  // the endpoint's mark: flush after this receive batch
  // Strand: where packets go now.
  const asio::ip::udp::endpoint& remote() const { return remote_; }
  // Fixed at creation: none for the endpoint's own socket.
  const std::shared_ptr<PacketPath>& packet_path() const { return path_; }

  // Called from the C trampolines of ngtcp2 and GnuTLS.
  ngtcp2_conn* native() const { return conn_; }
  int on_verify(gnutls_session_t s);
  void on_crypto_data() { heard_hello_ = true; }
  int on_handshake_completed();
  int on_handshake_confirmed();
  int on_new_cid(ngtcp2_cid* cid, std::uint8_t* token, std::size_t len);
  int on_remove_cid(const ngtcp2_cid* cid);
  int on_stream_open(std::int64_t id);
  int on_stream_data(std::uint32_t flags, std::int64_t id, std::span<const std::uint8_t> data);
  int on_stream_acked(std::int64_t id, std::uint64_t offset, std::uint64_t len);
  int on_stream_close(std::int64_t id, bool app_error);
  int on_stream_reset(std::int64_t id);
  int on_stream_stop_sending(std::int64_t id);
  int on_stream_credit(std::int64_t id);
  int on_datagram(std::span<const std::uint8_t> data);
  void on_datagram_acked(std::uint64_t id);
  void on_datagram_lost(std::uint64_t id);
  void wake() { signal_.notify_waiters(); }

 private:
  QuicConnection(std::shared_ptr<QuicEndpoint> ep, const asio::ip::udp::endpoint& local,
                 const asio::ip::udp::endpoint& remote);
  void send();
  Result<void> start_tls(bool server, const std::vector<std::string>& alpns);
  Result<void> register_cid(const ngtcp2_cid& cid);

  // Sends a CONNECTION_CLOSE for `ccerr` (best effort) and ends the connection.
  void abort_with(const ngtcp2_connection_close_error& ccerr, CloseInfo info);
  void fail_liberr(int rv, const char* call);
  void set_closed(State s, CloseInfo info);
  void arm_timer();
  void on_timer();
  // Closes a connection whose path carried nothing for the dead time.
  void end_dead();
  void take_datagrams();
  void update_stats();
  Result<void> ended_error() const;
  void mark_ready(StreamState& s);

  std::shared_ptr<QuicEndpoint> ep_;
  Strand strand_;
  asio::ip::udp::endpoint local_, remote_;
  std::shared_ptr<PacketPath> path_;
  ngtcp2_conn* conn_ = nullptr;
  gnutls_session_t tls_ = nullptr;
  ngtcp2_crypto_conn_ref conn_ref_{};

  State state_ = State::handshaking;
  bool held_ = false;
  bool heard_hello_ = false;
  CloseInfo close_info_;
  std::optional<Error> failure_;  // why the handshake failed, when it did
  std::optional<EndpointId> expected_id_;
  std::shared_ptr<bool> race_won_;
  EndpointId remote_id_;
  std::string alpn_;
  std::vector<std::vector<std::uint8_t>> cids_;  // our registered connection ids

  runtime::Notify signal_;  // every waiter on the strand, each checks its own condition
  asio::steady_timer timer_;
  ngtcp2_tstamp armed_at_ = UINT64_MAX;

  std::unordered_map<std::int64_t, std::shared_ptr<StreamState>> streams_;
  std::deque<std::shared_ptr<StreamState>> incoming_streams_;
  std::deque<std::shared_ptr<StreamState>> ready_;  // streams with data or fin to hand over
  struct QueuedDatagram {
    ngtcp2_tstamp queued_at;
    std::vector<std::uint8_t> data;
  };
  std::deque<QueuedDatagram> dgram_out_;
  PathHealth health_;
  std::size_t base_dgram_ = 0;  // the largest datagram that a base-size packet holds
  std::size_t logged_limit_ = 1452;

  std::atomic<bool> ended_{false};
  std::atomic<std::size_t> max_dgram_{0};
  std::atomic<std::int64_t> rtt_us_{0};

  // Buffers of sent datagrams, handed back to the senders: no allocation per datagram once the
  // flow runs.
  void recycle(std::vector<std::uint8_t> spent);

  std::mutex tx_mu_;  // guards: tx_dgrams_, tx_free_
  std::vector<std::vector<std::uint8_t>> tx_dgrams_;
  std::vector<std::vector<std::uint8_t>> tx_free_;
  std::vector<std::vector<std::uint8_t>> taken_;  // strand: the batch being queued
  std::vector<std::vector<std::uint8_t>> spent_;  // strand: on their way back to tx_free_
  std::atomic<bool> tx_wake_{false};

  DatagramSink sink_;  // strand; let go when the connection ends
  // Received datagrams; full: new ones are dropped. Closed when the connection ends.
  asio::experimental::concurrent_channel<void(asio::error_code, std::vector<std::uint8_t>)> rx_;
};

}  // namespace corvane::p2p
