// The state snapshot that the page renders every screen from, and its JSON form.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/endpoint_id.h"
#include "base/ipv4.h"
#include "main/config.h"
#include "main/version.h"

namespace corvane {

struct RecentNetwork {
  std::string host_id;
  Role role = Role::host;
  std::string name;
  std::optional<Ipv4> my_ip;
  std::optional<std::string> code;
  std::uint64_t member_count = 0;
};

struct PeerRow {
  std::string id;
  std::string name;
  std::optional<std::uint32_t> rtt_ms;
  std::string_view path;     // "direct", "relay", "via-host", "none"
  std::string_view quality;  // "good", "ok", "bad", "pending", "offline"
  Ipv4 ip;
  bool online = false;
  bool is_host = false;
};

struct SessionView {
  Role role = Role::host;
  std::string host_id;
  std::string code;
  std::string_view status;  // "starting", "online", "connecting", "waiting", "rejected"
  std::string status_text;
  std::string network_name;
  std::optional<Ipv4> my_ip;
  std::vector<PeerRow> peers;
};

struct UiState {
  std::string version{kVersion};
  std::optional<std::string> lang;
  std::optional<std::string> theme;
  std::string name;
  std::string data_dir;
  std::vector<RecentNetwork> recent;
  std::optional<SessionView> session;
};

// What one peer-table entry offers to its row.
struct PeerFacts {
  std::string name;
  bool has_conn = false;
  // The selected path of the connection: none without a connection or before one is selected.
  std::optional<bool> relayed;
  std::optional<std::chrono::microseconds> path_rtt;
  std::optional<std::uint32_t> host_rtt_ms;
  Ipv4 ip;
  bool online = false;
  bool is_host = false;
};

// Whole milliseconds of a round-trip time, truncated, at most 2^32-1.
std::uint32_t rtt_millis(std::chrono::microseconds rtt);

// One row; `own_host_rtt_ms` is this member's own round-trip time to the host.
PeerRow peer_row(const EndpointId& id, const PeerFacts& peer, bool is_member,
                 std::optional<std::uint32_t> own_host_rtt_ms);

// Host first, then online, then ascending address.
bool compare_peer_rows(const PeerRow& a, const PeerRow& b);

// The entries of "recent", one per saved network in list order.
std::vector<RecentNetwork> recent_networks(const std::vector<SavedNetwork>& networks);

// Compact JSON, every key in its fixed order, absent values as null.
std::string write_state_json(const UiState& state);

}  // namespace corvane
