// The peer-to-peer endpoint: QUIC connections addressed by endpoint id.
//
// This is the whole contract that the node relies on; nothing here exposes QUIC.
// All coroutines run on the executor given to bind(). Handles (Endpoint,
// Connection, stream halves) are cheap shared references; copies refer to the
// same object.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/endpoint_id.h"
#include "base/error.h"
#include "p2p/endpoint_values.h"
#include "p2p/rendezvous/lookup.h"

namespace corvane::p2p {

class ConnectionImpl;
class EndpointImpl;
class StreamImpl;

class SendStream {
 public:
  // Waits until every byte is handed to QUIC (flow control may hold it back).
  task<Result<void>> write_all(std::span<const std::uint8_t> data);
  // Ends the send half; the peer's reads see the end of the stream.
  task<Result<void>> finish();

  explicit SendStream(std::shared_ptr<StreamImpl> s) : s_(std::move(s)) {}

 private:
  std::shared_ptr<StreamImpl> s_;
};

class RecvStream {
 public:
  // Fills `out` completely. Errc::end_of_stream when the peer finished first;
  // Errc::connection_lost when the connection ended.
  task<Result<void>> read_exact(std::span<std::uint8_t> out);

  explicit RecvStream(std::shared_ptr<StreamImpl> s) : s_(std::move(s)) {}

 private:
  std::shared_ptr<StreamImpl> s_;
};

struct BiStream {
  SendStream send;
  RecvStream recv;
};

// Releasing the last handle of a connection (its streams count) closes it with
// code 0 and an empty reason.
class Connection {
 public:
  // The protocol name (ALPN) that the handshake negotiated.
  const std::string& alpn() const;
  // The peer's id, taken from the key that the handshake authenticated.
  const EndpointId& remote_id() const;

  task<Result<BiStream>> open_bi();
  // Waits for the peer's next bidirectional stream.
  task<Result<BiStream>> accept_bi();

  // Never blocks; safe from any thread. Fails when the payload is larger than
  // max_datagram_size() or the connection has ended; a full send queue drops it.
  Result<void> send_datagram(std::span<const std::uint8_t> payload);
  // The same for the datagram `head` followed by `body`.
  Result<void> send_datagram(std::span<const std::uint8_t> head,
                             std::span<const std::uint8_t> body);
  // Waits for the next datagram; Errc::connection_lost once the connection ended.
  task<Result<std::vector<std::uint8_t>>> read_datagram();
  // Hands every datagram from now on (those waiting for read_datagram first) to `sink` where it
  // arrives, on the endpoint's thread: no copy and no change of thread on the way in, and
  // read_datagram sees none. `sink` must not block; it is let go when the connection ends.
  void deliver_datagrams(DatagramSink sink);
  // The largest datagram payload that fits one packet on the current path;
  // none when datagrams cannot be sent.
  std::optional<std::size_t> max_datagram_size() const;

  // Closes with an application code and reason; idempotent, never blocks.
  void close(std::uint64_t code, std::string_view reason);
  // Waits until the connection has ended and tells why.
  task<CloseInfo> closed();
  bool is_closed() const;

  PathInfo path() const;

  // Two handles are equal when they refer to the same connection.
  friend bool operator==(const Connection& a, const Connection& b) { return a.c_ == b.c_; }

  explicit Connection(std::shared_ptr<ConnectionImpl> c) : c_(std::move(c)) {}

 private:
  std::shared_ptr<ConnectionImpl> c_;
};

// An incoming attempt, not yet authenticated. Dropping it unaccepted refuses it.
class Incoming {
 public:
  // Completes the handshake; the result carries the peer's authenticated id.
  task<Result<Connection>> accept();
  // Refuses the attempt without completing the handshake.
  void refuse();

  Incoming(Incoming&&) noexcept;
  Incoming& operator=(Incoming&&) noexcept;
  ~Incoming();
  struct State;
  explicit Incoming(std::unique_ptr<State> s);

 private:
  std::unique_ptr<State> s_;
};

// Relay (TURN) and STUN servers; empty: the layer's defaults.
struct RelayConfig {
  std::vector<std::string> stun;  // HOST:PORT
  std::vector<std::string> turn;  // USER:PASSWORD@HOST:PORT
};

// BindOptions with the bind address IP:PORT from `text`; empty: 0.0.0.0:0.
Result<BindOptions> parse_bind_options(std::string_view text);

// Releasing the last handle closes the endpoint as close() does. Handles must be
// released while the executor given to bind() still runs.
class Endpoint {
 public:
  static Result<Endpoint> bind(asio::any_io_executor ex, const SecretKey& key, RelayConfig relays,
                               std::shared_ptr<Lookup> lookup, std::vector<std::string> alpns,
                               BindOptions options = {});

  const EndpointId& id() const;
  // The bound UDP address, IP:PORT.
  std::string local_address() const;

  // Dials `id` with one protocol name. Fails when the peer cannot be reached,
  // refuses, does not offer `alpn`, or proves another key than `id`.
  task<Result<Connection>> connect(const EndpointId& id, std::string alpn);
  // The next incoming attempt; none once the endpoint is closed.
  task<std::optional<Incoming>> accept();
  // Waits until the endpoint is reachable.
  task<void> online();
  // Closes every connection and ends accept(); waits until the close packets are out.
  task<void> close();

  explicit Endpoint(std::shared_ptr<EndpointImpl> e) : e_(std::move(e)) {}

 private:
  std::shared_ptr<EndpointImpl> e_;
};

}  // namespace corvane::p2p
