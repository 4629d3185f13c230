#include "node/host_session.h"

#include <array>
#include <chrono>
#include <mutex>
#include <shared_mutex>

#include "base/display_name.h"
#include "base/ui_language.h"
#include "node/address_allocation.h"
#include "node/packet_routing.h"
#include "node/peer_list.h"
#include "runtime/channel.h"
#include "runtime/deadline.h"
#include "runtime/first_of.h"
#include "runtime/spawn.h"

namespace corvane {

using namespace std::chrono_literals;

namespace {

constexpr auto kStreamWait = 10s;
constexpr auto kRefusalLinger = 300ms;
// Only peer lists go into a member's queue, each complete: a member that stops reading its stream
// holds up at most these, not every list broadcast since.
constexpr std::size_t kOutboxKeep = 8;
constexpr std::string_view kVersionText =
    "Unterschiedliche Corvane-Versionen. Bitte beide die neueste Version verwenden.";

// An address chosen for a new member, reserved until its entry holds it or the session ends.
class AddressClaim {
 public:
  AddressClaim(Node& node, Ipv4 ip, bool reserved) : node_(&node), ip_(ip), reserved_(reserved) {}
  AddressClaim(AddressClaim&& o) noexcept : node_(o.node_), ip_(o.ip_), reserved_(o.reserved_) {
    o.reserved_ = false;
  }
  AddressClaim(const AddressClaim&) = delete;
  AddressClaim& operator=(const AddressClaim&) = delete;
  ~AddressClaim() {
    if (!reserved_) return;
    std::unique_lock lock(node_->peers_mu);
    node_->reserved_ips.erase(ip_);
  }
  Ipv4 ip() const { return ip_; }
  // The entry holds the address now. Caller holds peers_mu as writer.
  void settle_locked() {
    if (reserved_) node_->reserved_ips.erase(ip_);
    reserved_ = false;
  }

 private:
  Node* node_;
  Ipv4 ip_;
  bool reserved_;
};

// A known member gets its old address back; a new one a free address, reserved at once.
std::optional<AddressClaim> claim_address(Node& node, const EndpointId& member,
                                          std::optional<Ipv4> want) {
  std::unique_lock lock(node.peers_mu);
  if (auto it = node.peers.find(member); it != node.peers.end())
    return AddressClaim(node, it->second.ip, false);
  std::unordered_set<Ipv4> used = node.reserved_ips;
  for (const auto& [id, peer] : node.peers) used.insert(peer.ip);
  auto ip = choose_new_address(used, want);
  if (!ip) return std::nullopt;
  node.reserved_ips.insert(*ip);
  return AddressClaim(node, *ip, true);
}

asio::awaitable<Result<void>> refuse(p2p::SendStream& send, FrameWriter& out, std::string reason) {
  const Msg reject{Reject{std::move(reason)}};
  (void)co_await write_msg(out, reject);
  (void)co_await send.finish();
  (void)co_await runtime::sleep_for(kRefusalLinger);
  co_return Result<void>{};
}

std::vector<KnownMember> member_list(const Node& node) {
  std::shared_lock lock(node.peers_mu);
  std::vector<KnownMember> list;
  list.reserve(node.peers.size());
  for (const auto& [id, peer] : node.peers)
    list.push_back(KnownMember{id.to_hex(), peer.name, peer.ip});
  return list;
}

// The three activities of the member loop; each ends the loop by returning.
asio::awaitable<int> send_queued(runtime::Receiver<Msg>& queue, FrameWriter& out) {
  for (;;) {
    std::optional<Msg> msg = co_await queue.recv();
    if (!msg) break;
    Result<void> written = co_await write_msg(out, *msg);
    if (!written) break;
  }
  co_return 0;
}

asio::awaitable<int> read_and_ignore(FrameReader& in) {
  for (;;) {
    Result<Msg> msg = co_await read_msg(in);
    if (!msg) break;
  }
  co_return 0;
}

asio::awaitable<int> until_closed(p2p::Connection conn) {
  (void)co_await conn.closed();
  co_return 0;
}

}  // namespace

Error network_full_error() {
  return Error(tr("Netzwerk ist voll", "The network is full"));
}

asio::awaitable<Result<void>> host_session(std::shared_ptr<Node> node, p2p::Connection conn,
                                           EndpointId member) {
  auto stream = co_await runtime::with_deadline(kStreamWait, conn.accept_bi());
  if (!stream) co_return fail(runtime::deadline_elapsed());
  if (!*stream) co_return fail(stream->error());
  p2p::BiStream bi = std::move(**stream);
  StreamReader in(bi.recv);
  StreamWriter out(bi.send);

  auto first = co_await read_msg(in);
  if (!first) co_return fail(first.error());
  const Hello* hello = std::get_if<Hello>(&*first);
  if (!hello) co_return fail("Hello erwartet");
  // Named locals, not temporaries, inside co_await expressions: g++ 12 may destroy such
  // temporaries twice.
  if (hello->version != kProtocolVersion) {
    std::string reason(kVersionText);
    co_return co_await refuse(bi.send, out, std::move(reason));
  }

  std::string name = sanitize_name(hello->name);
  auto claim = claim_address(*node, member, hello->want_ip);
  if (!claim) {
    std::string reason = network_full_error().message();
    co_return co_await refuse(bi.send, out, std::move(reason));
  }
  const Ipv4 ip = claim->ip();

  const Msg welcome{Welcome{node->current_network_name(), ip}};
  Result<void> written = co_await write_msg(out, welcome);
  if (!written) co_return fail(written.error());

  auto [outbox, queue] = runtime::make_channel<Msg>(node->executor, kOutboxKeep);
  {
    std::unique_lock peers_lock(node->peers_mu);
    Peer& entry = node->peers[member];  // a new entry starts offline, without connection or queue
    claim->settle_locked();
    if (entry.conn) entry.conn->close(0, "replaced");
    entry.conn = conn;
    entry.name = std::move(name);
    entry.ip = ip;
    entry.online = true;
    entry.outbox = std::move(outbox);  // drops the previous session's queue end, closing it
    std::unique_lock index_lock(node->ip_index_mu);
    std::erase_if(node->ip_index, [&](const auto& pair) { return pair.second == member; });
    node->ip_index[ip] = member;
  }
  claim.reset();

  node->hooks->update_saved_network(Members{member_list(*node)});
  broadcast_peers(*node);
  node->hooks->notify_changed();
  runtime::spawn(node->executor, receive_datagrams(node, conn), "receive_datagrams");

  std::array<asio::awaitable<int>, 3> activities{send_queued(queue, out), read_and_ignore(in),
                                                 until_closed(conn)};
  (void)co_await runtime::first_of(std::move(activities));

  bool changed = false;
  {
    std::unique_lock lock(node->peers_mu);
    auto it = node->peers.find(member);
    if (it != node->peers.end() && it->second.conn && *it->second.conn == conn) {
      it->second.conn.reset();
      it->second.outbox.reset();
      it->second.online = false;
      changed = true;
    }
  }
  conn.close(0, "bye");
  if (changed) {
    // Not while the host stops: its other sessions are ending too, and a last list that shows
    // them offline would make the members close their mesh connections, which outlive the host.
    if (!node->stopping.load()) broadcast_peers(*node);
    node->hooks->notify_changed();
  }
  co_return Result<void>{};
}

}  // namespace corvane
