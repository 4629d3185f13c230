#include "main/snapshot.h"

#include <algorithm>
#include <limits>

#include "base/invite_code.h"
#include "base/json_writer.h"
#include "base/virtual_lan.h"

namespace corvane {

std::uint32_t rtt_millis(std::chrono::microseconds rtt) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(rtt).count();
  // Truncation makes 999 µs 0 ms, and a negative duration gives 0 as well.
  if (ms <= 0) return 0;
  constexpr auto kMax = std::numeric_limits<std::uint32_t>::max();
  return ms >= std::int64_t(kMax) ? kMax : std::uint32_t(ms);
}

PeerRow peer_row(const EndpointId& id, const PeerFacts& p, bool is_member,
                 std::optional<std::uint32_t> own_host_rtt_ms) {
  PeerRow row;
  row.id = id.to_hex();
  // An empty name is shown as "Host" for every peer, whether or not `is_host` is set.
  row.name = p.name.empty() ? "Host" : p.name;
  row.ip = p.ip;
  row.online = p.online;
  row.is_host = p.is_host;
  row.path = "none";
  if (p.online) {
    // A measured path wins. A connection that has no selected path yet matches neither branch, so
    // the row keeps "none" and no time.
    if (p.has_conn && p.relayed && p.path_rtt) {
      row.path = *p.relayed ? "relay" : "direct";
      row.rtt_ms = rtt_millis(*p.path_rtt);
    } else if (is_member && !p.has_conn && !p.is_host) {
      // Between two members without a connection, the time is the sum of both legs to the host: 30
      // ms for the peer and 25 ms for this node give 55 ms. If either leg is unknown, the row has
      // no time. The sum is taken in 64 bits because two 32-bit values could wrap.
      row.path = "via-host";
      if (p.host_rtt_ms && own_host_rtt_ms) {
        const std::uint64_t sum = std::uint64_t(*p.host_rtt_ms) + *own_host_rtt_ms;
        row.rtt_ms =
            std::uint32_t(std::min<std::uint64_t>(sum, std::numeric_limits<std::uint32_t>::max()));
      }
    }
  }
  // Offline is tested first, and a missing time before the limits. The test is for presence, so a
  // time of 0 ms rates "good". The limits are inclusive: 50 is "good", 51 and 90 are "ok", 91 is
  // "bad".
  if (!p.online)
    row.quality = "offline";
  else if (!row.rtt_ms)
    row.quality = "pending";
  else if (*row.rtt_ms <= 50)
    row.quality = "good";
  else if (*row.rtt_ms <= 90)
    row.quality = "ok";
  else
    row.quality = "bad";
  return row;
}

// Rows equal in all three keys compare false both ways, as the sort algorithms require of a strict
// ordering.
bool compare_peer_rows(const PeerRow& a, const PeerRow& b) {
  if (a.is_host != b.is_host) return a.is_host;
  if (a.online != b.online) return a.online;
  return a.ip < b.ip;
}

std::vector<RecentNetwork> recent_networks(const std::vector<SavedNetwork>& networks) {
  std::vector<RecentNetwork> out;
  out.reserve(networks.size());
  for (const SavedNetwork& n : networks) {
    RecentNetwork r;
    r.host_id = n.host_id;
    r.role = n.role;
    r.name = n.name;
    r.my_ip = n.role == Role::host ? std::optional(kHostIp) : n.my_ip;
    if (auto id = EndpointId::parse(n.host_id)) r.code = invite_code(*id);
    r.member_count = n.members.size();
    out.push_back(std::move(r));
  }
  return out;
}

namespace {

void write_optional_string(json::Writer& w, const std::optional<std::string>& s) {
  if (s)
    w.string(*s);
  else
    w.null();
}

}  // namespace

// Keys are written by hand, so a field added to one of the view structs reaches the page only once
// it is written here too.
std::string write_state_json(const UiState& s) {
  json::Writer w(json::Writer::Style::compact, 512);
  w.begin_object();
  w.key("version").string(s.version);
  w.key("lang");
  write_optional_string(w, s.lang);
  w.key("theme");
  write_optional_string(w, s.theme);
  w.key("name").string(s.name);
  w.key("data_dir").string(s.data_dir);
  w.key("recent").begin_array();
  for (const RecentNetwork& r : s.recent) {
    w.begin_object();
    w.key("host_id").string(r.host_id);
    w.key("role").string(role_name(r.role));
    w.key("name").string(r.name);
    w.key("my_ip").optional_ipv4(r.my_ip);
    w.key("code");
    write_optional_string(w, r.code);
    w.key("member_count").unsigned_integer(r.member_count);
    w.end_object();
  }
  w.end_array();
  w.key("session");
  if (!s.session) {
    w.null();
  } else {
    const SessionView& v = *s.session;
    w.begin_object();
    w.key("role").string(role_name(v.role));
    w.key("host_id").string(v.host_id);
    w.key("code").string(v.code);
    w.key("status").string(v.status);
    w.key("status_text").string(v.status_text);
    w.key("network_name").string(v.network_name);
    w.key("my_ip").optional_ipv4(v.my_ip);
    w.key("peers").begin_array();
    for (const PeerRow& p : v.peers) {
      w.begin_object();
      w.key("id").string(p.id);
      w.key("name").string(p.name);
      w.key("ip").ipv4(p.ip);
      w.key("online").boolean(p.online);
      w.key("is_host").boolean(p.is_host);
      w.key("rtt_ms").optional_unsigned(p.rtt_ms ? std::optional<std::uint64_t>(*p.rtt_ms)
                                                 : std::nullopt);
      w.key("path").string(p.path);
      w.key("quality").string(p.quality);
      w.end_object();
    }
    w.end_array();
    w.end_object();
  }
  w.end_object();
  return std::move(w).take();
}

}  // namespace corvane
