#include "node/join.h"

#include <chrono>

#include "base/display_name.h"
#include "base/log.h"
#include "base/ui_language.h"
#include "node/mesh.h"
#include "node/packet_routing.h"
#include "runtime/blocking.h"
#include "runtime/deadline.h"
#include "runtime/first_of.h"

namespace corvane {

using namespace std::chrono_literals;

namespace {

constexpr auto kDialDeadline = 20s;
constexpr auto kReplyDeadline = 10s;
constexpr auto kSessionPause = 2s;
constexpr std::uint32_t kVersion = 1;

// The message loop: every Peers list of the host is applied, until reading fails.
asio::awaitable<Result<void>> read_messages(std::shared_ptr<Node> node, FrameReader& in) {
  for (;;) {
    auto msg = co_await read_msg(in);
    if (!msg) co_return fail(msg.error());
    if (const auto* peers = std::get_if<Peers>(&*msg)) apply_peers(node, *peers);
  }
}

// Sets `ip` on the adapter unless it has it already.
asio::awaitable<Result<void>> apply_address(Node& node, Ipv4 ip) {
  if (node.applied_ip() == ip) co_return Result<void>{};
  auto set_ip_job = [tun = node.tun(), ip] { return tun->set_ip(ip); };
  auto job = co_await runtime::run_blocking(node.blocking(), std::move(set_ip_job));
  if (!job) co_return fail(job.error());
  if (!*job)
    co_return fail(Error(job->error())
                       .context(tr("Netzwerkkarte konnte nicht eingerichtet werden",
                                   "The network adapter couldn’t be set up")));
  node.note_applied_ip(ip);
  co_return Result<void>{};
}

}  // namespace

asio::awaitable<void> join_loop(std::shared_ptr<Node> node) {
  bool show_connecting = true;
  if (node->stopping()) co_return;
  for (;;) {
    if (show_connecting)
      node->set_status(NodeStatus::connecting,
                       tr("Verbinde mit dem Host …", "Connecting to the host …"));
    const auto began = node->clock().now();
    auto session = co_await join_session(node);
    if (!session) {
      show_connecting = false;
      if (node->current_status().first == NodeStatus::rejected) co_return;
      log::node()->info("Host nicht erreichbar: {}", session.error());
      node->set_status(NodeStatus::waiting,
                       tr("Warte auf den Host … (ist sein Corvane gestartet?)",
                          "Waiting for the host … (is their Corvane running?)"));
    } else {
      if (node->stopping()) co_return;
      node->set_status(NodeStatus::waiting, tr("Verbindung zum Host verloren – verbinde neu …",
                                               "Lost the host – reconnecting …"));
      // A session that ran for a while is dialled again at once, under the text that says
      // so: the dial waits out an outage and gets through as soon as the path carries.
      // One that ended at once (a host that closes what it accepts) pauses first.
      show_connecting = node->clock().now() - began < kSessionPause;
      if (!show_connecting) continue;
    }
    if (!co_await sleep_or_stop(*node, kSessionPause)) co_return;
    if (node->stopping()) co_return;
  }
}

asio::awaitable<Result<void>> join_session(std::shared_ptr<Node> node) {
  // Named locals, not temporaries, inside co_await expressions: g++ 12 may destroy such
  // temporaries twice.
  std::string alpn(kCtrlAlpn);
  auto dial = co_await runtime::with_deadline(kDialDeadline,
                                              node->endpoint().connect(node->host_id(), alpn));
  if (!dial) co_return fail("Zeitüberschreitung", Errc::timed_out);
  if (!*dial) co_return fail(dial->error());
  p2p::Connection conn = std::move(**dial);

  auto stream = co_await conn.open_bi();
  if (!stream) co_return fail(stream.error());
  p2p::BiStream bi = std::move(*stream);
  StreamReader in(bi.recv);
  StreamWriter out(bi.send);

  const Msg hello{Hello{kVersion, node->name(), node->current_my_ip()}};
  Result<void> written = co_await write_msg(out, hello);
  if (!written) co_return fail(written.error());

  auto reply = co_await runtime::with_deadline(kReplyDeadline, read_msg(in));
  if (!reply) co_return fail(runtime::deadline_elapsed());
  if (!*reply) co_return fail(reply->error());
  Msg msg = std::move(**reply);
  if (const auto* reject = std::get_if<Reject>(&msg)) {
    node->set_status(NodeStatus::rejected, sanitize_text(reject->reason));
    co_return fail("abgelehnt", Errc::refused);
  }
  const auto* welcome = std::get_if<Welcome>(&msg);
  if (!welcome) co_return fail("unerwartete Antwort");
  // The host's texts are cleaned as it cleans its own before they reach a screen or a file.
  const std::string network_name = sanitize_name(welcome->network_name);

  Result<void> set = co_await apply_address(*node, welcome->your_ip);
  if (!set) co_return fail(set.error());
  node->take_welcome(welcome->your_ip, network_name);
  node->hooks().update_saved_network(Joined{network_name, welcome->your_ip});
  node->connect_host(conn);
  node->set_status(NodeStatus::online, tr("Verbunden", "Connected"));
  node->spawn(receive_datagrams(node, conn), "receive_datagrams");

  // Ends with the connection or the stream; the stop cancels it.
  auto ended = co_await runtime::first_of(conn.closed(), read_messages(node, in));

  node->disconnect_host();
  conn.close(0, "bye");
  node->hooks().notify_changed();
  if (const auto* read = std::get_if<1>(&ended); read && !*read)
    log::node()->debug("Steuerverbindung beendet: {}", read->error());
  co_return Result<void>{};
}

void apply_peers(const std::shared_ptr<Node>& node, const Peers& peers) {
  const EndpointId& own = node->endpoint().id();
  std::vector<ListedPeer> list;
  list.reserve(peers.list.size());
  for (const PeerInfo& info : peers.list) {
    auto id = EndpointId::parse(info.id);
    if (!id || *id == own) continue;
    list.push_back(
        ListedPeer{*id, sanitize_name(info.name), info.ip, info.online, info.host_rtt_ms});
  }
  for (const EndpointId& id : node->apply_peer_list(list))
    node->spawn(mesh_dial_loop(node, id), "mesh_dial_loop");
  node->hooks().notify_changed();
}

}  // namespace corvane
