/*
 * Drives one libnice agent on the GLib thread and carries its packets to and from a sink on the
 * strand. The work is split in two: Core holds what GLib callbacks touch, while the session's own
 * fields belong to the strand, and each side reaches the other by posting closures. Descriptions
 * travel back through optional slots that signal_ announces. Each state or pair change makes
 * offer_pair() post the pair to use_pair(), which opens or closes the direct socket; send() picks
 * its route by whether that socket exists.
 */
#include "p2p/ice/ice_session.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#endif
#include <nice/agent.h>

#include <asio/deadline_timer.hpp>
#include <asio/experimental/awaitable_operators.hpp>

#include <array>
#include <cstring>
#include <map>

#include "base/log.h"
#include "p2p/ice/glib_loop.h"
#include "p2p/ice/local_addresses.h"
#include "p2p/log_failure.h"
#include "runtime/deadline.h"

namespace corvane::p2p {

namespace {

constexpr std::size_t kMaxQueued = 1024;

// Stand-in addresses out of the discard prefix 100::/64, one remote per session.
asio::ip::udp::endpoint stand_in(std::uint64_t n) {
  // The number fills the low eight bytes, last byte lowest: 1 gives 100::1 and 258 gives 100::102.
  asio::ip::address_v6::bytes_type b{};
  b[0] = 0x01;
  for (int i = 0; i < 8; ++i) b[15 - i] = static_cast<std::uint8_t>(n >> (8 * i));
  return {asio::ip::address_v6(b), 1};
}

// GLib thread only: libnice wants IP literals; names are resolved once.
std::optional<std::string> resolve(const std::string& host) {
  // Needs no lock, as one thread uses it. A failed lookup is stored too, as an empty optional, so
  // that name is not asked for again in this process.
  static std::map<std::string, std::optional<std::string>> cache;
  if (auto it = cache.find(host); it != cache.end()) return it->second;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* res = nullptr;
  std::optional<std::string> ip;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &res) == 0 && res) {
    char buf[NI_MAXHOST];
    if (getnameinfo(res->ai_addr, res->ai_addrlen, buf, sizeof buf, nullptr, 0, NI_NUMERICHOST) ==
        0) {
      ip = buf;
    }
    freeaddrinfo(res);
  }
  if (!ip) log::get(log::kTargetP2p)->warn("cannot resolve the ICE server {}", host);
  cache[host] = ip;
  return ip;
}

// What arrives on the pair's own socket: STUN (RFC 8489: top bits 00, the magic
// cookie, a length that fits), or else QUIC, whose fixed bit the peer may grease.
enum class Arrival { quic, stun_indication, stun };

Arrival classify(std::span<const std::uint8_t> p) {
  constexpr std::uint8_t kCookie[4] = {0x21, 0x12, 0xa4, 0x42};
  // The length field leaves out the 20-byte header, so a 28-byte datagram must say 8. The top bits
  // alone would not do: a QUIC packet with a greased fixed bit can start with 00 as well.
  if (p.size() < 20 || (p[0] & 0xc0) != 0 || std::memcmp(p.data() + 4, kCookie, 4) != 0 ||
      ((p[2] << 8) | p[3]) + 20u != p.size()) {
    return Arrival::quic;
  }
  // Keep-alives are Binding indications; they want no answer.
  const unsigned type = (p[0] << 8) | p[1];
  // The mask keeps the two class bits: an indication 0x0011 gives 0x0010, while a request 0x0001
  // gives 0 and a success answer 0x0101 gives 0x0100.
  return (type & 0x0110) == 0x0010 ? Arrival::stun_indication : Arrival::stun;
}

std::optional<asio::ip::udp::endpoint> endpoint_of(const NiceAddress& a) {
  sockaddr_storage ss{};
  nice_address_copy_to_sockaddr(&a, reinterpret_cast<sockaddr*>(&ss));
  asio::ip::udp::endpoint e;
  std::size_t len = 0;
  if (ss.ss_family == AF_INET) len = sizeof(sockaddr_in);
  if (ss.ss_family == AF_INET6) len = sizeof(sockaddr_in6);
  // A length of zero means neither IPv4 nor IPv6; without an endpoint no pair is offered and
  // libnice keeps the traffic.
  if (len == 0 || len > e.capacity()) return std::nullopt;
  std::memcpy(e.data(), &ss, len);
  e.resize(len);
  return e;
}

}  // namespace

// Shared by the session and its read_own() coroutine, so the receive buffers stay alive when
// hand_back() drops the session's reference in the middle of a read.
struct IceSession::OwnSocket {
  UdpSocket socket;
  Pair pair;
  std::unique_ptr<RxBatch> rx = std::make_unique<RxBatch>();
  bool closed = false;  // strand

  OwnSocket(UdpSocket s, Pair p) : socket(std::move(s)), pair(std::move(p)) {}
  void close() {
    // The reader may already be due to resume without an error; the flag stops it before it
    // touches the closed socket.
    closed = true;
    socket.close();
  }
};

// Outlives the session: closures queued for the GLib thread hold it by shared_ptr, while it knows
// the session only weakly. The signal handlers get a raw pointer to it, which holds until the
// destructor's closure has disconnected them.
struct IceSession::Core {
  std::weak_ptr<IceSession> owner;
  Strand strand;
  // GLib thread.
  NiceAgent* agent = nullptr;
  guint stream = 0;
  // Remembered because a pair change must be judged by it as well: on_pair() carries no state of
  // its own.
  guint state = NICE_COMPONENT_STATE_DISCONNECTED;
  std::atomic<bool> relayed{false};

  std::mutex mu;  // guards: selected, queue
  bool selected = false;
  std::deque<std::vector<std::uint8_t>> queue;

  std::mutex rx_mu;  // guards: received
  std::vector<std::vector<std::uint8_t>> received;

  explicit Core(const Strand& s) : strand(s) {}

  void post_sdp(Result<std::string> r) {
    asio::post(strand, [w = owner, r = std::move(r)]() mutable {
      if (auto s = w.lock()) {
        // The first result stays, so each call of local_sdp() gets the same answer; restarts fill
        // a slot of their own.
        if (!s->sdp_) s->sdp_ = std::move(r);
        s->signal_.notify_waiters();
      }
    });
  }

  void mark_selected() {
    std::deque<std::vector<std::uint8_t>> q;
    {
      // The queue is taken out under the lock and sent without it, so send() does not wait for
      // libnice. A packet sent meanwhile may overtake the queued ones, which QUIC tolerates. Later
      // calls find the queue empty, and selected does not go back to false.
      std::lock_guard lock(mu);
      selected = true;
      q.swap(queue);
    }
    for (auto& p : q) {
      nice_agent_send(agent, stream, 1, static_cast<guint>(p.size()),
                      reinterpret_cast<const gchar*>(p.data()));
    }
  }

  // GLib thread: tells the strand which pair a socket of our own may carry now
  // (none before READY, while the local candidate is relayed, or when nothing
  // is selected). Taken earlier, the socket would swallow the peer's checks
  // and delay its choice of the pair by a retransmission.
  void offer_pair() {
    std::optional<Pair> pair;
    if (agent && state == NICE_COMPONENT_STATE_READY) {
      if (GSocket* gs = nice_agent_get_selected_socket(agent, stream, 1)) {
        NiceCandidate* l = nullptr;
        NiceCandidate* r = nullptr;
        auto fd = static_cast<asio::ip::udp::socket::native_handle_type>(g_socket_get_fd(gs));
        auto local = UdpSocket::share(fd);
        if (local && nice_agent_get_selected_pair(agent, stream, 1, &l, &r)) {
          if (auto remote = endpoint_of(r->addr)) pair = Pair{*local, *remote};
        }
        g_object_unref(gs);
      }
    }
    // An empty pair is posted too: it makes use_pair() close the current socket, and the packets
    // go through libnice again.
    asio::post(strand, [w = owner, pair] {
      if (auto s = w.lock()) s->use_pair(pair);
    });
  }

  static void on_gathered(NiceAgent* agent, guint, gpointer data) {
    auto* c = static_cast<Core*>(data);
    gchar* sdp = nice_agent_generate_local_sdp(agent);
    if (sdp) {
      c->post_sdp(std::string(sdp));
      g_free(sdp);
    } else {
      c->post_sdp(fail("nice_agent_generate_local_sdp failed"));
    }
  }

  static void on_state(NiceAgent*, guint, guint, guint state, gpointer data) {
    auto* c = static_cast<Core*>(data);
    c->state = state;
    if (state == NICE_COMPONENT_STATE_CONNECTED || state == NICE_COMPONENT_STATE_READY) {
      c->mark_selected();
    }
    // Runs on every state, not just READY, so that leaving READY withdraws the pair from our
    // socket.
    c->offer_pair();
  }

  static void on_pair(NiceAgent*, guint, guint, NiceCandidate* l, NiceCandidate* r, gpointer data) {
    auto* c = static_cast<Core*>(data);
    // A relay at either end counts for kind(), but only a local one rules out our own socket. A
    // pair with a relayed remote candidate can thus report relay and still use that socket.
    bool relay = l->type == NICE_CANDIDATE_TYPE_RELAYED || r->type == NICE_CANDIDATE_TYPE_RELAYED;
    bool before = c->relayed.exchange(relay);
    if (before != relay) {
      log::get(log::kTargetP2p)->debug("ICE path now {}", relay ? "relay" : "direct");
    }
    c->mark_selected();
    c->offer_pair();
  }

  static void on_recv(NiceAgent*, guint, guint, guint len, gchar* buf, gpointer data) {
    auto* c = static_cast<Core*>(data);
    auto* p = reinterpret_cast<const std::uint8_t*>(buf);
    bool first;
    {
      std::lock_guard lock(c->rx_mu);
      // The reader is far behind: drop, as a full socket buffer would.
      if (c->received.size() >= kMaxQueued) return;
      // Only the packet that finds the queue empty posts a delivery. If ten arrive before the
      // strand runs, it is woken once and the sink gets all ten in one call.
      first = c->received.empty();
      c->received.emplace_back(p, p + len);
    }
    if (first) {
      asio::post(c->strand, [w = c->owner] {
        if (auto s = w.lock()) s->deliver_queued();
      });
    }
  }
};

IceSession::IceSession(const Strand& strand) : strand_(strand), retake_(strand) {
  static std::atomic<std::uint64_t> counter{1};
  local_ = stand_in(0);
  remote_ = stand_in(counter.fetch_add(1));
}

std::shared_ptr<IceSession> IceSession::create(const Strand& strand, const IceServers& servers,
                                               bool controlling,
                                               std::optional<asio::ip::address> local_ip,
                                               Sink sink) {
  // The constructor is private, so make_shared cannot call it.
  std::shared_ptr<IceSession> s(new IceSession(strand));
  auto core = std::make_shared<Core>(strand);
  core->owner = s;
  s->sink_ = std::move(sink);
  s->core_ = core;
  auto start = [core, servers, controlling, local_ip] {
    auto& loop = GlibLoop::instance();
    NiceAgent* a =
        nice_agent_new_full(loop.context(), NICE_COMPATIBILITY_RFC5245, NICE_AGENT_OPTION_NONE);
    if (!a) {
      core->post_sdp(fail("nice_agent_new_full failed"));
      return;
    }
    core->agent = a;
    g_object_set(a, "controlling-mode", controlling ? TRUE : FALSE, "upnp", FALSE, "ice-tcp", FALSE,
                 nullptr);
    // STUN at the TURN server's address would swallow the allocation's answers.
    bool stun_is_turn = servers.stun && servers.turn && *servers.stun == servers.turn->server;
    if (servers.stun && !stun_is_turn) {
      if (auto ip = resolve(servers.stun->host)) {
        g_object_set(a, "stun-server", ip->c_str(), "stun-server-port", guint{servers.stun->port},
                     nullptr);
      }
    }
    std::vector<std::string> locals;
    if (local_ip && !local_ip->is_unspecified()) {
      locals.push_back(local_ip->to_string());
    } else {
      locals = local_addresses();
    }
    for (const auto& l : locals) {
      NiceAddress addr;
      nice_address_init(&addr);
      if (nice_address_set_from_string(&addr, l.c_str())) nice_agent_add_local_address(a, &addr);
    }
    core->stream = nice_agent_add_stream(a, 1);
    // libnice writes this name on the m= line of its SDP and checks the peer's line against it, so
    // both ends must use the same one.
    nice_agent_set_stream_name(a, core->stream, "application");
    if (servers.turn) {
      if (auto ip = resolve(servers.turn->server.host)) {
        nice_agent_set_relay_info(a, core->stream, 1, ip->c_str(), servers.turn->server.port,
                                  servers.turn->user.c_str(), servers.turn->password.c_str(),
                                  NICE_RELAY_TYPE_TURN_UDP);
      }
    }
    // The handlers and the receive callback are in place before gathering starts, so that no early
    // signal is missed.
    g_signal_connect(a, "candidate-gathering-done", G_CALLBACK(Core::on_gathered), core.get());
    g_signal_connect(a, "component-state-changed", G_CALLBACK(Core::on_state), core.get());
    g_signal_connect(a, "new-selected-pair-full", G_CALLBACK(Core::on_pair), core.get());
    nice_agent_attach_recv(a, core->stream, 1, loop.context(), Core::on_recv, core.get());
    // Filling the slot with the failure lets local_sdp() return at once instead of waiting out its
    // deadline.
    if (!nice_agent_gather_candidates(a, core->stream)) {
      core->post_sdp(fail("nice_agent_gather_candidates failed"));
    }
  };
  // create() may return before the agent exists. Closures that set_remote() and restart() queue
  // later run behind this one, so they find the agent if it could be made.
  GlibLoop::instance().invoke(std::move(start));
  return s;
}

IceSession::~IceSession() {
  // The socket belongs to the strand, while the last reference to the session may be dropped
  // elsewhere.
  if (own_) asio::post(strand_, [own = own_] { own->close(); });
  // Captures the core and not the session, which is gone by the time this runs on the GLib thread.
  auto stop = [core = core_] {
    NiceAgent* a = core->agent;
    if (!a) return;
    g_signal_handlers_disconnect_matched(a, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr,
                                         core.get());
    nice_agent_attach_recv(a, core->stream, 1, GlibLoop::instance().context(), nullptr, nullptr);
    // Callbacks are detached first, then the pointer is cleared so that closures still queued see
    // a closed agent. The object itself is released only when the asynchronous close, which also
    // frees the TURN allocation, has finished.
    core->agent = nullptr;
    nice_agent_close_async(
        a, [](GObject* obj, GAsyncResult*, gpointer) { g_object_unref(obj); }, nullptr);
  };
  GlibLoop::instance().invoke(std::move(stop));
}

task<bool> IceSession::wait_filled(const std::optional<Result<std::string>>& slot,
                                   std::chrono::milliseconds deadline) {
  // Keeps the session, and with it the slot that is held by reference, alive while the coroutine
  // is suspended.
  auto self = shared_from_this();
  auto filled = [&]() -> task<void> {
    while (!slot) co_await signal_.notified();
  };
  (void)co_await runtime::with_deadline(deadline, filled());
  // The slot decides, not the timer: a value that arrived just as the deadline passed still
  // counts.
  co_return slot.has_value();
}

task<Result<std::string>> IceSession::local_sdp(std::chrono::milliseconds deadline) {
  auto self = shared_from_this();
  const bool filled = co_await wait_filled(sdp_, deadline);
  if (!filled) co_return fail("gathering ICE candidates timed out", Errc::timed_out);
  co_return *sdp_;
}

task<Result<std::string>> IceSession::restart(std::chrono::milliseconds deadline) {
  auto self = shared_from_this();
  // The restart's checks on this pair must reach libnice.
  hand_back(true);
  // Without this, the wait below would return the description of an earlier restart.
  restart_sdp_.reset();
  GlibLoop::instance().invoke([core = core_] {
    Result<std::string> r = fail("the ICE agent is closed");
    // A restart keeps the gathered candidates, so the new description can be made right here, with
    // no gathering signal to wait for.
    if (core->agent && nice_agent_restart_stream(core->agent, core->stream)) {
      gchar* sdp = nice_agent_generate_local_sdp(core->agent);
      if (sdp) {
        r = std::string(sdp);
        g_free(sdp);
      }
    }
    asio::post(core->strand, [w = core->owner, r = std::move(r)]() mutable {
      if (auto s = w.lock()) {
        s->restart_sdp_ = std::move(r);
        s->signal_.notify_waiters();
      }
    });
  });
  const bool filled = co_await wait_filled(restart_sdp_, deadline);
  if (!filled) co_return fail("the ICE restart timed out", Errc::timed_out);
  co_return *restart_sdp_;
}

void IceSession::set_remote(std::string sdp) {
  GlibLoop::instance().invoke([core = core_, sdp = std::move(sdp)] {
    if (!core->agent) return;
    if (nice_agent_parse_remote_sdp(core->agent, sdp.c_str()) < 0) {
      log::get(log::kTargetP2p)->debug("the peer's ICE description does not parse");
    }
  });
}

void IceSession::deliver_queued() {
  std::vector<std::vector<std::uint8_t>> batch;
  {
    std::lock_guard lock(core_->rx_mu);
    // Taking the whole queue leaves it empty, so the next packet posts a new delivery. The batch
    // owns the bytes that the spans point into until the sink returns, and the lock is not held
    // during that call.
    batch.swap(core_->received);
  }
  if (batch.empty() || !sink_) return;
  std::vector<std::span<const std::uint8_t>> packets(batch.begin(), batch.end());
  sink_(shared_from_this(), packets);
}

void IceSession::use_pair(std::optional<Pair> pair) {
  // The same pair is offered again on further state changes and by a late retake timer; reopening
  // the socket for it would only interrupt reading.
  if (own_ && pair && own_->pair == *pair) return;
  hand_back(false);
  if (!pair) return;
  auto s = UdpSocket::bind_beside(strand_, pair->local, pair->remote);
  if (!s) {
    log::get(log::kTargetP2p)->debug("the ICE pair stays with libnice: {}", s.error().to_string());
    return;
  }
  log::get(log::kTargetP2p)
      ->debug("ICE pair {}:{} -> {}:{} on a socket of its own", pair->local.address().to_string(),
              pair->local.port(), pair->remote.address().to_string(), pair->remote.port());
  // The pair is taken, so a pending request for it is needless. If binding failed above, the timer
  // is left to run and ask again.
  retake_.cancel();
  own_ = std::make_shared<OwnSocket>(std::move(*s), *pair);
  // The reader gets a weak pointer, so an idle socket does not keep the session alive.
  asio::co_spawn(strand_, read_own(weak_from_this(), own_),
                 log_failure("reading the ICE pair's socket"));
}

void IceSession::hand_back(bool retake) {
  if (own_) {
    own_->close();
    own_.reset();
  }
  if (!retake) return;
  // Setting a new expiry cancels the earlier wait, whose handler then leaves with an error code;
  // repeated calls leave one timer running.
  retake_.expires_after(kRetake);
  retake_.async_wait([w = weak_from_this()](asio::error_code ec) {
    auto s = w.lock();
    if (ec || !s) return;
    // If the agent is not READY by then, this offers no pair, and the next state change does it
    // instead.
    GlibLoop::instance().invoke([core = s->core_] { core->offer_pair(); });
  });
}

task<void> IceSession::read_own(std::weak_ptr<IceSession> weak, std::shared_ptr<OwnSocket> own) {
  std::array<std::span<const std::uint8_t>, RxBatch::kPackets> packets;
  RxBatch& rx = *own->rx;
  while (!own->closed) {
    asio::error_code ec;
    co_await own->socket.socket().async_wait(asio::ip::udp::socket::wait_read,
                                             asio::redirect_error(asio::use_awaitable, ec));
    if (ec || own->closed) break;
    // Locked only after the wait and released before the next one, so the session can end while no
    // packets come.
    auto self = weak.lock();
    if (!self) break;
    // A few batches, then back to the strand's queue so timers and callers get a turn.
    for (int round = 0; round < 4 && !own->closed; ++round) {
      std::size_t n = own->socket.receive(rx);
      std::size_t quic = 0;
      bool stun = false;
      for (std::size_t i = 0; i < n; ++i) {
        const std::span<const std::uint8_t> p = rx.packet[i];
        switch (classify(p)) {
          case Arrival::quic:
            // QUIC packets are packed to the front: a batch of QUIC, indication, QUIC gives the
            // sink two adjacent spans.
            packets[quic++] = p;
            break;
          case Arrival::stun:
            stun = true;
            break;
          case Arrival::stun_indication:
            break;
        }
      }
      // Handed over before the socket is given up, so a STUN packet in the batch costs none of the
      // QUIC packets beside it.
      if (quic > 0 && self->sink_) self->sink_(self, {packets.data(), quic});
      if (stun) {
        // This request or answer is lost; libnice's retransmission of it gets through.
        log::get(log::kTargetP2p)->debug("STUN on the ICE pair's socket: back to libnice");
        self->hand_back(true);
        break;
      }
      if (!rx.more) break;
    }
  }
}

void IceSession::send(TxBatch& b) {
  if (own_) {
    own_->socket.send(own_->pair.remote, b);
    return;
  }
  {
    std::lock_guard lock(core_->mu);
    if (!core_->selected) {
      // Copied, because the caller reuses the batch. What exceeds the limit is dropped: with 1020
      // packets queued, a batch of ten keeps four. QUIC recovers from the loss.
      for (std::size_t i = 0; i < b.count && core_->queue.size() < kMaxQueued; ++i) {
        core_->queue.emplace_back(b.data[i].data(), b.data[i].data() + b.len[i]);
      }
      b.count = 0;
      return;
    }
  }
  std::array<GOutputVector, TxBatch::kPackets> buffers;
  std::array<NiceOutputMessage, TxBatch::kPackets> messages;
  for (std::size_t i = 0; i < b.count; ++i) {
    // One buffer per message, so each packet stays a datagram of its own.
    buffers[i] = {b.data[i].data(), b.len[i]};
    messages[i] = {&buffers[i], 1};
  }
  // The agent is set before selected turns true under mu, so the check above also makes it visible
  // on the strand. The result is not read: what the agent cannot take now is lost, as on a
  // network, and the batch is emptied either way.
  nice_agent_send_messages_nonblocking(core_->agent, core_->stream, 1, messages.data(),
                                       static_cast<guint>(b.count), nullptr, nullptr);
  b.count = 0;
}

PathKind IceSession::kind() const {
  return core_->relayed.load() ? PathKind::relay : PathKind::direct;
}

}  // namespace corvane::p2p
