// The shared record of one running network, as host or as member.
//
// Built complete once per start and never rebuilt. The node's tasks and the session hold it by
// shared_ptr; the adapter reader thread holds only a weak_ptr, so it never keeps a stopped node
// alive.
//
// Lock order: peers_mu before ip_index_mu, the two held together only as writers (admission of a
// member, handling of Welcome and Peers). Every other lock is taken alone. No lock is held across
// a co_await. The adapter reader thread holds peers_mu (shared) while it hands one packet to its
// peers.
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

#include "base/endpoint_id.h"
#include "base/ipv4.h"
#include "base/virtual_lan.h"
#include "node/node_hooks.h"
#include "node/node_status.h"
#include "node/peer.h"
#include "node/tun_device.h"
#include "p2p/endpoint.h"
#include "runtime/notify.h"

namespace corvane {

inline constexpr std::string_view kCtrlAlpn = "corvane/ctrl/1";
inline constexpr std::string_view kMeshAlpn = "corvane/mesh/1";
inline constexpr std::string_view kStartingText = "Wird gestartet …";  // German in both languages

// What a start hands to the node. `executor` runs every task of the node; `blocking` runs the
// adapter's slow calls. Both belong to the runtime, which outlives every node.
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
};

class Node {
 public:
  explicit Node(NodeInit init);
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  const std::string name;  // the display name at the start
  p2p::Endpoint endpoint;
  const std::shared_ptr<TunDevice> tun;
  const std::shared_ptr<NodeHooks> hooks;
  const EndpointId host_id;  // member: the host's id; host: its own id

  mutable std::shared_mutex network_name_mu;  // guards: network_name
  std::string network_name;

  mutable std::shared_mutex my_ip_mu;  // guards: my_ip
  std::optional<Ipv4> my_ip;

  mutable std::shared_mutex status_mu;  // guards: status, status_text
  NodeStatus status = NodeStatus::starting;
  std::string status_text{kStartingText};

  mutable std::shared_mutex peers_mu;  // guards: peers, reserved_ips
  PeerTable peers;
  // Host: addresses chosen for admissions that have not stored their entry yet, so that two
  // members admitted at the same moment never get the same address.
  std::unordered_set<Ipv4> reserved_ips;

  mutable std::shared_mutex ip_index_mu;  // guards: ip_index
  std::unordered_map<Ipv4, EndpointId> ip_index;

  std::mutex dialing_mu;                   // guards: dialing
  std::unordered_set<EndpointId> dialing;  // peers with a running mesh dial loop

  runtime::Notify stop;  // wakes the tasks waiting at the moment of the stop; keeps nothing
  std::atomic<std::uint16_t> next_packet_id{0};
  const bool is_member;

  std::mutex applied_ip_mu;        // guards: applied_ip
  std::optional<Ipv4> applied_ip;  // the address last set on the adapter

  std::atomic<bool> stopping{false};  // set once by the stop; never cleared

  const asio::any_io_executor executor;
  asio::thread_pool& blocking;

  // Copies taken under the field's lock, for readers outside the node's tasks.
  std::pair<NodeStatus, std::string> current_status() const;
  std::optional<Ipv4> current_my_ip() const;
  std::string current_network_name() const;
};

// Stores status and text together, then tells the application (after the lock is released).
void set_status(Node& node, NodeStatus status, std::string text);

// True when the whole duration passed and the node is not stopping; false at once when it is
// stopping already, or as soon as the stop signal comes.
asio::awaitable<bool> sleep_or_stop(Node& node, std::chrono::steady_clock::duration d);

}  // namespace corvane
