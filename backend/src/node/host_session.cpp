#include "node/host_session.h"

#include <chrono>

#include "base/display_name.h"
#include "base/ui_language.h"
#include "node/packet_routing.h"
#include "node/peer_list.h"
#include "runtime/channel.h"
#include "runtime/deadline.h"
#include "runtime/first_of.h"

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
  AddressClaim(Node& node, AddressChoice choice) : node_(&node), choice_(choice) {}
  AddressClaim(AddressClaim&& o) noexcept : node_(o.node_), choice_(o.choice_) {
    o.choice_.reserved = false;
  }
  AddressClaim(const AddressClaim&) = delete;
  AddressClaim& operator=(const AddressClaim&) = delete;
  ~AddressClaim() {
    if (choice_.reserved) node_->release_address(choice_.ip);
  }
  Ipv4 ip() const { return choice_.ip; }
  // The admission has taken the reservation over.
  void settle() { choice_.reserved = false; }

 private:
  Node* node_;
  AddressChoice choice_;
};

std::optional<AddressClaim> claim_address(Node& node, const EndpointId& member,
                                          std::optional<Ipv4> want) {
  auto choice = node.choose_address(member, want);
  if (!choice) return std::nullopt;
  return AddressClaim(node, *choice);
}

asio::awaitable<Result<void>> refuse(p2p::SendStream& send, FrameWriter& out, std::string reason) {
  const Msg reject{Reject{std::move(reason)}};
  (void)co_await write_msg(out, reject);
  (void)co_await send.finish();
  (void)co_await runtime::sleep_for(kRefusalLinger);
  co_return Result<void>{};
}

std::vector<KnownMember> member_list(const Node& node) {
  return node.read_peers([](const PeerTable& peers) {
    std::vector<KnownMember> list;
    list.reserve(peers.size());
    for (const auto& [id, peer] : peers)
      list.push_back(KnownMember{id.to_hex(), peer.name, peer.ip});
    return list;
  });
}

// Two activities of the member loop; each ends the loop by returning, as the closure does.
asio::awaitable<void> send_queued(runtime::Receiver<Msg>& queue, FrameWriter& out) {
  for (;;) {
    std::optional<Msg> msg = co_await queue.recv();
    if (!msg) co_return;
    Result<void> written = co_await write_msg(out, *msg);
    if (!written) co_return;
  }
}

asio::awaitable<void> read_and_ignore(FrameReader& in) {
  for (;;) {
    Result<Msg> msg = co_await read_msg(in);
    if (!msg) co_return;
  }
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

  auto [outbox, queue] = runtime::make_channel<Msg>(kOutboxKeep);
  Admission admission{std::move(name), ip, conn, std::move(outbox)};  // named: see above
  node->admit(member, std::move(admission));
  claim->settle();
  claim.reset();

  node->hooks().update_saved_network(Members{member_list(*node)});
  broadcast_peers(*node);
  node->hooks().notify_changed();
  node->spawn(receive_datagrams(node, conn), "receive_datagrams");

  (void)co_await runtime::first_of(send_queued(queue, out), read_and_ignore(in), conn.closed());

  const bool changed = node->end_session(member, conn);
  conn.close(0, "bye");
  if (changed) {
    // Not while the host stops: its other sessions are ending too, and a last list that shows
    // them offline would make the members close their mesh connections, which outlive the host.
    if (!node->stopping()) broadcast_peers(*node);
    node->hooks().notify_changed();
  }
  co_return Result<void>{};
}

}  // namespace corvane
