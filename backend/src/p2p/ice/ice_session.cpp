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

#include <map>

#include "base/log.h"
#include "p2p/ice/glib_loop.h"
#include "p2p/ice/local_addresses.h"
#include "runtime/deadline.h"

namespace corvane::p2p {

namespace {

constexpr std::size_t kMaxQueued = 1024;

// Stand-in addresses out of the discard prefix 100::/64, one remote per session.
asio::ip::udp::endpoint stand_in(std::uint64_t n) {
  asio::ip::address_v6::bytes_type b{};
  b[0] = 0x01;
  for (int i = 0; i < 8; ++i) b[15 - i] = static_cast<std::uint8_t>(n >> (8 * i));
  return {asio::ip::address_v6(b), 1};
}

// GLib thread only: libnice wants IP literals; names are resolved once.
std::optional<std::string> resolve(const std::string& host) {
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

}  // namespace

struct IceSession::Core {
  std::weak_ptr<IceSession> owner;
  Strand strand;
  Sink sink;
  // GLib thread.
  NiceAgent* agent = nullptr;
  guint stream = 0;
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
        if (!s->sdp_) s->sdp_ = std::move(r);
        s->signal_.notify_waiters();
      }
    });
  }

  void mark_selected() {
    std::deque<std::vector<std::uint8_t>> q;
    {
      std::lock_guard lock(mu);
      selected = true;
      q.swap(queue);
    }
    for (auto& p : q) {
      nice_agent_send(agent, stream, 1, static_cast<guint>(p.size()),
                      reinterpret_cast<const gchar*>(p.data()));
    }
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
    if (state == NICE_COMPONENT_STATE_CONNECTED || state == NICE_COMPONENT_STATE_READY) {
      c->mark_selected();
    }
  }

  static void on_pair(NiceAgent*, guint, guint, NiceCandidate* l, NiceCandidate* r, gpointer data) {
    auto* c = static_cast<Core*>(data);
    bool relay = l->type == NICE_CANDIDATE_TYPE_RELAYED || r->type == NICE_CANDIDATE_TYPE_RELAYED;
    bool before = c->relayed.exchange(relay);
    if (before != relay) {
      log::get(log::kTargetP2p)->debug("ICE path now {}", relay ? "relay" : "direct");
    }
    c->mark_selected();
  }

  static void on_recv(NiceAgent*, guint, guint, guint len, gchar* buf, gpointer data) {
    auto* c = static_cast<Core*>(data);
    auto s = c->owner.lock();
    if (!s || !c->sink) return;
    auto* p = reinterpret_cast<const std::uint8_t*>(buf);
    bool first;
    {
      std::lock_guard lock(c->rx_mu);
      // The reader is far behind: drop, as a full socket buffer would.
      if (c->received.size() >= kMaxQueued) return;
      first = c->received.empty();
      c->received.emplace_back(p, p + len);
    }
    if (first) c->sink(std::move(s));
  }
};

IceSession::IceSession(const Strand& strand) : strand_(strand) {
  static std::atomic<std::uint64_t> counter{1};
  local_ = stand_in(0);
  remote_ = stand_in(counter.fetch_add(1));
}

std::shared_ptr<IceSession> IceSession::create(const Strand& strand, const DiscoveryConfig& servers,
                                               bool controlling,
                                               std::optional<asio::ip::address> local_ip,
                                               Sink sink) {
  std::shared_ptr<IceSession> s(new IceSession(strand));
  auto core = std::make_shared<Core>(strand);
  core->owner = s;
  core->sink = std::move(sink);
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
    nice_agent_set_stream_name(a, core->stream, "application");
    if (servers.turn) {
      if (auto ip = resolve(servers.turn->server.host)) {
        nice_agent_set_relay_info(a, core->stream, 1, ip->c_str(), servers.turn->server.port,
                                  servers.turn->user.c_str(), servers.turn->password.c_str(),
                                  NICE_RELAY_TYPE_TURN_UDP);
      }
    }
    g_signal_connect(a, "candidate-gathering-done", G_CALLBACK(Core::on_gathered), core.get());
    g_signal_connect(a, "component-state-changed", G_CALLBACK(Core::on_state), core.get());
    g_signal_connect(a, "new-selected-pair-full", G_CALLBACK(Core::on_pair), core.get());
    nice_agent_attach_recv(a, core->stream, 1, loop.context(), Core::on_recv, core.get());
    if (!nice_agent_gather_candidates(a, core->stream)) {
      core->post_sdp(fail("nice_agent_gather_candidates failed"));
    }
  };
  GlibLoop::instance().invoke(std::move(start));
  return s;
}

IceSession::~IceSession() {
  auto stop = [core = core_] {
    NiceAgent* a = core->agent;
    if (!a) return;
    g_signal_handlers_disconnect_matched(a, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr,
                                         core.get());
    nice_agent_attach_recv(a, core->stream, 1, GlibLoop::instance().context(), nullptr, nullptr);
    core->agent = nullptr;
    nice_agent_close_async(
        a, [](GObject* obj, GAsyncResult*, gpointer) { g_object_unref(obj); }, nullptr);
  };
  GlibLoop::instance().invoke(std::move(stop));
}

task<bool> IceSession::wait_filled(const std::optional<Result<std::string>>& slot,
                                   std::chrono::milliseconds deadline) {
  auto self = shared_from_this();
  auto filled = [&]() -> task<void> {
    while (!slot) co_await signal_.notified();
  };
  (void)co_await runtime::with_deadline(deadline, filled());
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
  restart_sdp_.reset();
  GlibLoop::instance().invoke([core = core_] {
    Result<std::string> r = fail("the ICE agent is closed");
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

void IceSession::take_received(std::vector<std::vector<std::uint8_t>>& out) {
  std::lock_guard lock(core_->rx_mu);
  out.swap(core_->received);
}

void IceSession::send(std::span<const std::uint8_t> packet) {
  {
    std::lock_guard lock(core_->mu);
    if (!core_->selected) {
      if (core_->queue.size() < kMaxQueued) core_->queue.emplace_back(packet.begin(), packet.end());
      return;
    }
  }
  nice_agent_send(core_->agent, core_->stream, 1, static_cast<guint>(packet.size()),
                  reinterpret_cast<const gchar*>(packet.data()));
}

PathKind IceSession::kind() const {
  return core_->relayed.load() ? PathKind::relay : PathKind::direct;
}

}  // namespace corvane::p2p
