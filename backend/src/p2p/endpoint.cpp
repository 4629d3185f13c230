// The public handles over QuicEndpoint and QuicConnection.
//
// Each handle is a shared reference to one owner object (EndpointImpl,
// ConnectionImpl); when the last handle goes, the owner closes what it owns, so
// a connection released without an explicit close still ends (code 0). Every
// waiting operation runs its body on the endpoint's strand through run_on().
#include "p2p/endpoint.h"

#include "p2p/log_failure.h"
#include "p2p/quic/quic_connection.h"
#include "p2p/quic/quic_endpoint.h"
#include "p2p/quic/udp_address.h"
#include "p2p/strand.h"

namespace corvane::p2p {

// Sole owner behind all copies of an Endpoint. Its destruction, not that of a single handle,
// starts the close.
class EndpointImpl {
 public:
  explicit EndpointImpl(std::shared_ptr<QuicEndpoint> c) : core(std::move(c)) {}
  EndpointImpl(const EndpointImpl&) = delete;
  EndpointImpl& operator=(const EndpointImpl&) = delete;
  ~EndpointImpl() {
    // A destructor cannot wait, so the close runs as its own coroutine. The core is passed as a
    // parameter because parameters live in the coroutine's frame; a lambda capture would die with
    // the lambda object while the close is still suspended.
    auto closing = [](std::shared_ptr<QuicEndpoint> c) -> task<void> { co_await c->close(); };
    asio::co_spawn(core->strand(), closing(core), log_failure("closing a released endpoint"));
  }
  std::shared_ptr<QuicEndpoint> core;
};

class ConnectionImpl {
 public:
  explicit ConnectionImpl(std::shared_ptr<QuicConnection> c) : core(std::move(c)) {}
  ConnectionImpl(const ConnectionImpl&) = delete;
  ConnectionImpl& operator=(const ConnectionImpl&) = delete;
  // Also runs after an explicit close(), so post_close() has to accept a second call.
  ~ConnectionImpl() { core->post_close(0, ""); }
  std::shared_ptr<QuicConnection> core;
};

// Shared by both halves of a stream, so the connection stays owned until the send and the receive
// half are both released.
class StreamImpl {
 public:
  StreamImpl(std::shared_ptr<ConnectionImpl> c, std::shared_ptr<StreamState> s)
      : conn(std::move(c)), state(std::move(s)) {}
  std::shared_ptr<ConnectionImpl> conn;  // an open stream keeps its connection
  std::shared_ptr<StreamState> state;
};

// `done` is set by whichever of accept() and refuse() comes first, so an attempt is used once.
struct Incoming::State {
  std::shared_ptr<QuicEndpoint> ep;
  QuicEndpoint::Attempt attempt;
  bool done = false;
};

namespace {

BiStream make_bi(const std::shared_ptr<ConnectionImpl>& c, std::shared_ptr<StreamState> s) {
  auto si = std::make_shared<StreamImpl>(c, std::move(s));
  return BiStream{SendStream(si), RecvStream(si)};
}

}  // namespace

// A peer's close with code 7 and reason "bye" reads "closed by the peer with code 7: bye". Without
// an application close, code and reason are left out.
std::string CloseInfo::to_string() const {
  if (!application) return by_peer ? "the peer ended the connection" : "the connection was lost";
  std::string s = by_peer ? "closed by the peer" : "closed";
  s += " with code " + std::to_string(code);
  if (!reason.empty()) s += ": " + reason;
  return s;
}

Result<BindOptions> parse_bind_options(std::string_view text) {
  BindOptions o;
  if (!text.empty()) {
    auto at = parse_udp_address(text);
    if (!at) return fail(std::move(at.error()));
    o.bind_address = format_udp_address(*at);
  }
  return o;
}

// ---- streams ----

task<Result<void>> SendStream::write_all(std::span<const std::uint8_t> data) {
  // A reference into this handle, not a copy: the SendStream must stay alive until the operation
  // completes.
  auto& core = s_->conn->core;
  co_return co_await run_on(core->strand_of(), core->write(s_->state, {data.begin(), data.end()}));
}

task<Result<void>> SendStream::finish() {
  auto& core = s_->conn->core;
  co_return co_await run_on(core->strand_of(), core->finish(s_->state));
}

// The bytes are written straight into `out`, so the caller's buffer, like this handle, must
// outlive the wait.
task<Result<void>> RecvStream::read_exact(std::span<std::uint8_t> out) {
  auto& core = s_->conn->core;
  co_return co_await run_on(core->strand_of(), core->read_exact(s_->state, out));
}

// ---- connection ----

const std::string& Connection::alpn() const {
  return c_->core->alpn();
}
const EndpointId& Connection::remote_id() const {
  return c_->core->remote_id();
}

task<Result<BiStream>> Connection::open_bi() {
  // The copy lives in the coroutine's frame. If the caller drops its last handle during the wait,
  // the connection is not closed under the pending operation. The other waiting methods below copy
  // their handle for the same reason.
  auto c = c_;
  auto s = co_await run_on(c->core->strand_of(), c->core->open_bi());
  if (!s) co_return fail(std::move(s.error()));
  // Passing the owner on makes the new stream count as a handle of the connection.
  co_return make_bi(c, std::move(*s));
}

task<Result<BiStream>> Connection::accept_bi() {
  auto c = c_;
  auto s = co_await run_on(c->core->strand_of(), c->core->accept_bi());
  if (!s) co_return fail(std::move(s.error()));
  co_return make_bi(c, std::move(*s));
}

Result<void> Connection::send_datagram(std::span<const std::uint8_t> payload) {
  return c_->core->send_datagram({}, payload);
}

Result<void> Connection::send_datagram(std::span<const std::uint8_t> head,
                                       std::span<const std::uint8_t> body) {
  return c_->core->send_datagram(head, body);
}

task<Result<std::vector<std::uint8_t>>> Connection::read_datagram() {
  auto c = c_;
  co_return co_await c->core->receive_datagram();
}

void Connection::deliver_datagrams(DatagramSink sink) {
  c_->core->set_datagram_sink(std::move(sink));
}

std::optional<std::size_t> Connection::max_datagram_size() const {
  return c_->core->max_datagram_size();
}

void Connection::close(std::uint64_t code, std::string_view reason) {
  c_->core->post_close(code, std::string(reason));
}

task<CloseInfo> Connection::closed() {
  auto c = c_;
  co_return co_await run_on(c->core->strand_of(), c->core->closed());
}

bool Connection::is_closed() const {
  return c_->core->is_closed();
}

PathInfo Connection::path() const {
  return PathInfo{c_->core->path_kind(), c_->core->rtt()};
}

// ---- incoming ----

Incoming::Incoming(std::unique_ptr<State> s) : s_(std::move(s)) {}
// Leaves the source with a null state, so its destructor refuses nothing.
Incoming::Incoming(Incoming&&) noexcept = default;
Incoming& Incoming::operator=(Incoming&& o) noexcept {
  // Without this check a self-assignment would refuse the attempt it is meant to keep. Otherwise
  // the attempt held so far is refused before the new one takes its place.
  if (this != &o) {
    refuse();
    s_ = std::move(o.s_);
  }
  return *this;
}
Incoming::~Incoming() {
  refuse();
}

void Incoming::refuse() {
  // Does nothing after a move, an accept() or an earlier refuse(), which lets the destructor call
  // it unconditionally.
  if (!s_ || s_->done) return;
  s_->done = true;
  // Posting brings the work to the endpoint's strand without waiting. The handler owns the attempt
  // and a reference to the endpoint, so this object may be gone by then.
  asio::post(s_->ep->strand(), [ep = s_->ep, a = std::move(s_->attempt)] { ep->refuse(a); });
}

task<Result<Connection>> Incoming::accept() {
  if (!s_ || s_->done) co_return fail("the incoming attempt was already used");
  // Set before the first suspension: destroying this object during the handshake must not refuse
  // the attempt being accepted.
  s_->done = true;
  auto ep = s_->ep;
  auto c = co_await run_on(ep->strand(), ep->accept_attempt(std::move(s_->attempt)));
  if (!c) co_return fail(std::move(c.error()));
  co_return Connection(std::make_shared<ConnectionImpl>(std::move(*c)));
}

// ---- endpoint ----

Result<Endpoint> Endpoint::bind(asio::any_io_executor ex, const SecretKey& key, RelayConfig relays,
                                std::shared_ptr<Lookup> lookup, std::vector<std::string> alpns,
                                BindOptions options) {
  std::optional<DiscoveryConfig> discovery = lookup ? lookup->discovery() : std::nullopt;
  // Servers given by the caller replace those of the lookup.
  if (discovery && !relays.stun.empty()) {
    auto s = parse_host_port(relays.stun.front());
    if (!s) return fail(std::move(s.error()).context("the STUN server"));
    discovery->stun = std::move(*s);
  }
  if (discovery && !relays.turn.empty()) {
    auto t = parse_turn_server(relays.turn.front());
    if (!t) return fail(std::move(t.error()).context("the TURN server"));
    discovery->turn = std::move(*t);
  }
  auto core = QuicEndpoint::bind(std::move(ex), key, std::move(lookup), std::move(alpns),
                                 std::move(options), std::move(discovery));
  if (!core) return fail(std::move(core.error()).context("binding the endpoint"));
  (*core)->start();
  return Endpoint(std::make_shared<EndpointImpl>(std::move(*core)));
}

const EndpointId& Endpoint::id() const {
  return e_->core->id();
}
std::string Endpoint::local_address() const {
  return e_->core->local_address();
}

task<Result<Connection>> Endpoint::connect(const EndpointId& id, std::string alpn) {
  auto e = e_;
  auto c = co_await run_on(e->core->strand(), e->core->connect(id, std::move(alpn)));
  if (!c) co_return fail(std::move(c.error()));
  co_return Connection(std::make_shared<ConnectionImpl>(std::move(*c)));
}

task<std::optional<Incoming>> Endpoint::accept() {
  auto e = e_;
  auto a = co_await run_on(e->core->strand(), e->core->next_attempt());
  // No attempt means the endpoint has closed, which ends an accept loop.
  if (!a) co_return std::nullopt;
  auto st = std::make_unique<Incoming::State>();
  // Holds the core, not the EndpointImpl, so an unanswered attempt does not delay the close when
  // the last Endpoint handle goes.
  st->ep = e->core;
  st->attempt = std::move(*a);
  co_return Incoming(std::move(st));
}

task<void> Endpoint::online() {
  auto e = e_;
  co_await run_on(e->core->strand(), e->core->online());
}

// Releasing the last handle later starts the core's close() again, so that must tolerate being
// repeated.
task<void> Endpoint::close() {
  auto e = e_;
  co_await run_on(e->core->strand(), e->core->close());
}

}  // namespace corvane::p2p
