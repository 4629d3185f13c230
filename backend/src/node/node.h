// The shared record of one running network, as host or as member.
//
// Built complete once per start and never rebuilt. The node's tasks and the session hold it by
// shared_ptr; the adapter reader thread holds only a weak_ptr, so it never keeps a stopped node
// alive.
//
// The parts fixed at the start are read without a lock. The rest sits behind three read-write
// locks, each above the fields it guards:
//   peers_mu_     the peer table, the host's address reservations, the running mesh dials
//   ip_index_mu_  the address index (which peer owns which address)
//   scalars_mu_   the network name, our address, the status and its text, the adapter's address
// Lock order: peers_mu_ before ip_index_mu_, the two held together only as writers (admission of
// a member, the host's entry on a member, a Peers list). scalars_mu_ is taken alone. No lock is
// held across a co_await or while the hooks run. The adapter reader thread holds peers_mu_
// (shared) while it hands one packet to its peers.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/endpoint_id.h"
#include "base/ipv4.h"
#include "base/virtual_lan.h"
#include "node/node_hooks.h"
#include "node/node_status.h"
#include "node/peer.h"
#include "node/tun_device.h"
#include "p2p/endpoint.h"
#include "runtime/clock.h"
#include "runtime/task_group.h"

namespace corvane {

inline constexpr std::string_view kCtrlAlpn = "corvane/ctrl/1";
inline constexpr std::string_view kMeshAlpn = "corvane/mesh/1";
inline constexpr std::string_view kStartingText = "Wird gestartet …";  // German in both languages

// What a start hands to the node. `executor` runs every task of the node; `blocking` runs the
// adapter's slow calls. Both belong to the runtime, which outlives every node. The node's pauses
// and ticks go by `clock`: the steady clock when none is given, a hand-moved one in tests.
struct NodeInit {
  std::string name;
  p2p::Endpoint endpoint;
  std::shared_ptr<TunDevice> tun;
  std::shared_ptr<NodeHooks> hooks;
  EndpointId host_id;
  std::string network_name;
  std::optional<Ipv4> my_ip;
  PeerTable peers;  // host: the saved members, offline; member: empty
  bool is_member = false;
  asio::any_io_executor executor;
  asio::thread_pool* blocking = nullptr;
  std::shared_ptr<runtime::Clock> clock;
};

// What the host stores for a member it welcomed.
struct Admission {
  std::string name;
  Ipv4 ip;
  p2p::Connection conn;
  runtime::Sender<Msg> outbox;
};

// One entry of a host's Peers list on a member, parsed and cleaned.
struct ListedPeer {
  EndpointId id;
  std::string name;
  Ipv4 ip;
  bool online = false;
  std::optional<std::uint32_t> host_rtt_ms;
};

// An address the host chose for a member: its old one, or a new one reserved for it.
struct AddressChoice {
  Ipv4 ip;
  bool reserved = false;
};

class Node {
 public:
  explicit Node(NodeInit init);
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  // Fixed at the start.
  const std::string& name() const { return name_; }  // the display name at the start
  p2p::Endpoint& endpoint() { return endpoint_; }
  const p2p::Endpoint& endpoint() const { return endpoint_; }
  const std::shared_ptr<TunDevice>& tun() const { return tun_; }
  NodeHooks& hooks() const { return *hooks_; }
  const EndpointId& host_id() const { return host_id_; }  // member: the host's id; host: its own
  bool is_member() const { return is_member_; }
  asio::thread_pool& blocking() const { return blocking_; }
  runtime::Clock& clock() const { return *clock_; }
  // The id counter of outgoing fragmented packets.
  std::atomic<std::uint16_t>& packet_ids() { return next_packet_id_; }

  // The node's tasks: each on a strand of its own; none starts after the stop.
  void spawn(asio::awaitable<void> task, std::string_view name) {
    tasks_.spawn(std::move(task), name);
  }
  // The stop cancels every task at its next wait (but the accept loop, which opts out to refuse
  // late attempts until the endpoint closes); once only, never undone.
  void begin_stop() { tasks_.cancel(); }
  bool stopping() const { return tasks_.cancelled(); }
  // Completes once every task of the node has ended.
  asio::awaitable<void> tasks_ended() { return tasks_.wait(); }
  std::size_t running_tasks() const { return tasks_.running(); }

  // Scalars: copies taken under the lock.
  std::pair<NodeStatus, std::string> current_status() const;
  std::optional<Ipv4> current_my_ip() const;
  std::string current_network_name() const;
  std::optional<Ipv4> applied_ip() const;  // the address last set on the adapter
  // Stores status and text together, then tells the application.
  void set_status(NodeStatus status, std::string text);
  // Member: the address and the network name of the host's Welcome.
  void take_welcome(Ipv4 ip, std::string network_name);
  void note_applied_ip(Ipv4 ip);

  // Runs `read(const PeerTable&)` with the peer table read-locked and returns what it returns.
  // `read` takes no other lock of the node but the address index.
  template <class F>
  decltype(auto) read_peers(F&& read) const {
    std::shared_lock lock(peers_mu_);
    return std::forward<F>(read)(std::as_const(peers_));
  }
  // A copy of the entry of `id`.
  std::optional<Peer> peer(const EndpointId& id) const;
  // The peer that owns `address` in the address index.
  std::optional<EndpointId> owner_of(Ipv4 address) const;
  std::unordered_map<Ipv4, EndpointId> address_index() const;

  // Host: a known member gets its old address back; a new one the address it wants if that is
  // free, else the lowest free one, reserved at once so that two admissions at the same moment
  // never get the same address. None when the network is full.
  std::optional<AddressChoice> choose_address(const EndpointId& member, std::optional<Ipv4> want);
  void release_address(Ipv4 ip);
  // Host: stores the welcomed member online with its connection and queue, closing a previous
  // connection as "replaced"; the entry now holds the reserved address.
  void admit(const EndpointId& member, Admission admission);
  // Host: marks the member offline and drops its queue when its entry still holds `conn`; true
  // when it did.
  bool end_session(const EndpointId& member, const p2p::Connection& conn);

  // Member: the host's entry (at 10.77.0.1) holds the control connection, online.
  void connect_host(p2p::Connection conn);
  void disconnect_host();
  // Member: applies one Peers list of the host: entries, addresses, closes of mesh connections
  // to peers that went offline or were removed. Returns the peers to dial now (online, without a
  // connection, ours the smaller id) that had no dial loop yet, marked as dialing.
  std::vector<EndpointId> apply_peer_list(const std::vector<ListedPeer>& list);

  // Member, mesh: stores `conn` in the entry of `peer` (not the host's), closing a previous one
  // as "replaced"; false when there is no such entry.
  bool attach_connection(const EndpointId& peer, p2p::Connection conn);
  // Clears the entry's connection if it is still `conn`.
  void detach_connection(const EndpointId& peer, const p2p::Connection& conn);
  // The set of peers with a running mesh dial loop: start_dialing is true when `peer` was not in
  // it yet.
  bool start_dialing(const EndpointId& peer);
  void end_dialing(const EndpointId& peer);
  bool is_dialing(const EndpointId& peer) const;

 private:
  const std::string name_;
  p2p::Endpoint endpoint_;
  const std::shared_ptr<TunDevice> tun_;
  const std::shared_ptr<NodeHooks> hooks_;
  const EndpointId host_id_;
  const bool is_member_;
  asio::thread_pool& blocking_;
  const std::shared_ptr<runtime::Clock> clock_;
  std::atomic<std::uint16_t> next_packet_id_{0};

  runtime::TaskGroup tasks_;

  // guards: network_name_, my_ip_, status_, status_text_, applied_ip_
  mutable std::shared_mutex scalars_mu_;
  std::string network_name_;
  std::optional<Ipv4> my_ip_;
  NodeStatus status_ = NodeStatus::starting;
  std::string status_text_{kStartingText};
  std::optional<Ipv4> applied_ip_;

  mutable std::shared_mutex peers_mu_;  // guards: peers_, reserved_ips_, dialing_
  PeerTable peers_;
  std::unordered_set<Ipv4> reserved_ips_;  // host: chosen for admissions not stored yet
  std::unordered_set<EndpointId> dialing_;

  mutable std::shared_mutex ip_index_mu_;  // guards: ip_index_
  std::unordered_map<Ipv4, EndpointId> ip_index_;

  // Caller holds peers_mu_ and ip_index_mu_ as writer.
  void rebuild_index_locked();
};

// True when the whole duration passed and the node is not stopping; false at once when it is
// stopping already, or as soon as the stop cancels the sleeping task.
asio::awaitable<bool> sleep_or_stop(Node& node, std::chrono::steady_clock::duration d);

}  // namespace corvane
