/*
 * Checks the step from network facts to what the user interface shows: one row per peer, the list
 * of recent networks, and the JSON text of the whole state. Peer rows are tested in two stages,
 * first the path, time and quality derived from the facts, then the sort order. The JSON is
 * compared as complete text, so key order and nulls are part of the contract.
 */
#include "main/snapshot.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "base/invite_code.h"

namespace corvane {
namespace {

using std::chrono::microseconds;

// A new random key on each call, so expected values have to be derived from the same id.
EndpointId some_id() {
  return SecretKey::generate().public_id();
}

TEST(PeerRow, PathRttAndQuality) {
  // The inputs are facts, is_member and own, the last being the round trip from this side to the
  // host in milliseconds; the rest is the expected row.
  struct Case {
    const char* name;
    PeerFacts facts;
    bool is_member;
    std::optional<std::uint32_t> own;
    std::string_view path;
    std::optional<std::uint32_t> rtt;
    std::string_view quality;
  };
  auto direct = [](long us) {
    PeerFacts p;
    p.online = true;
    p.has_conn = true;
    p.relayed = false;
    p.path_rtt = microseconds(us);
    return p;
  };
  // 91'999 microseconds must show as 91 ms: the fraction is cut, not rounded.
  PeerFacts relayed = direct(91'999);
  relayed.relayed = true;
  PeerFacts offline = direct(1000);
  offline.online = false;
  // Has a connection but no measured path, which must read as pending even when an own time is
  // given.
  PeerFacts no_path;
  no_path.online = true;
  no_path.has_conn = true;
  // No connection of its own, just the time the host reports, so the row has to be computed
  // through the host.
  PeerFacts via;
  via.online = true;
  via.host_rtt_ms = 20;
  PeerFacts host_no_conn = via;
  host_no_conn.is_host = true;
  // The limits show in the direct rows: up to 50 ms is good, 51 to 90 is ok, 91 is bad. Via the
  // host both times add up, 20 + 15 = 35, and one missing time leaves the sum unknown and the
  // quality pending. That route needs a member's view and a peer that is not the host itself.
  const Case cases[] = {
      {"direct 50 ms", direct(50'999), true, {}, "direct", 50, "good"},
      {"direct 51 ms", direct(51'000), false, {}, "direct", 51, "ok"},
      {"direct 90 ms", direct(90'500), false, {}, "direct", 90, "ok"},
      {"relay 91 ms", relayed, true, {}, "relay", 91, "bad"},
      {"offline with a connection", offline, true, 5, "none", {}, "offline"},
      {"no selected path yet", no_path, true, 5, "none", {}, "pending"},
      {"via host, both known", via, true, 15, "via-host", 35, "good"},
      {"via host, own unknown", via, true, {}, "via-host", {}, "pending"},
      {"never via host on a host", via, false, 15, "none", {}, "pending"},
      {"host entry without connection", host_no_conn, true, 15, "none", {}, "pending"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PeerRow r = peer_row(some_id(), c.facts, c.is_member, c.own);
    EXPECT_EQ(r.path, c.path);
    EXPECT_EQ(r.rtt_ms, c.rtt);
    EXPECT_EQ(r.quality, c.quality);
  }
  // 2^60 microseconds are about 1.15e15 ms, far beyond 32 bits; the result stops at the maximum
  // and does not wrap.
  EXPECT_EQ(rtt_millis(microseconds(std::int64_t(1) << 60)), 4'294'967'295u);
}

TEST(PeerRow, EmptyNameShowsHostAndIdIsHex) {
  EndpointId id = some_id();
  PeerRow r = peer_row(id, PeerFacts{}, true, {});
  EXPECT_EQ(r.name, "Host");
  EXPECT_EQ(r.id, id.to_hex());
}

TEST(PeerRow, OrderHostThenOnlineThenAddress) {
  auto row = [](bool host, bool online, std::uint8_t last, std::string name) {
    PeerRow r;
    r.is_host = host;
    r.online = online;
    r.ip = Ipv4(10, 77, 0, last);
    r.name = std::move(name);
    return r;
  };
  // The host row is offline and still comes first, while "off" has the lowest address of the
  // others and still comes last. Address 9 before 10 shows numeric order, not text order.
  std::vector<PeerRow> rows = {row(false, true, 10, "ten"), row(false, false, 2, "off"),
                               row(false, true, 9, "nine"), row(true, false, 1, "host"),
                               row(false, true, 9, "nine-b")};
  // Both rows with address 9 must compare as equal; the stable sort then keeps their given order.
  std::stable_sort(rows.begin(), rows.end(), compare_peer_rows);
  std::vector<std::string> names;
  for (auto& r : rows) names.push_back(r.name);
  EXPECT_EQ(names, (std::vector<std::string>{"host", "nine", "nine-b", "ten", "off"}));
}

TEST(Snapshot, RecentEntries) {
  EndpointId id = some_id();
  // A host entry without an address, a member entry with its id in base32, and an entry whose id
  // cannot be parsed.
  std::vector<SavedNetwork> saved = {
      {Role::host, "H", id.to_hex(), std::nullopt, {{"a", "A", Ipv4(10, 77, 0, 2)}}, 1},
      {Role::member, "M", id.to_base32(), std::nullopt, {}, 2},
      {Role::member, "X", "kein-id", Ipv4(10, 77, 0, 5), {}, 3},
  };
  auto r = recent_networks(saved);
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].my_ip, Ipv4(10, 77, 0, 1));
  EXPECT_EQ(r[0].member_count, 1u);
  EXPECT_EQ(r[0].code, invite_code(id));
  EXPECT_EQ(r[1].my_ip, std::nullopt);
  // Both spellings of the id give the same code, while host_id is passed on as it was saved.
  EXPECT_EQ(r[1].code, invite_code(id));
  EXPECT_EQ(r[1].host_id, id.to_base32());
  // An unreadable id costs the entry its code, not its place in the list.
  EXPECT_EQ(r[2].code, std::nullopt);
  EXPECT_EQ(r[2].my_ip, Ipv4(10, 77, 0, 5));
}

TEST(Snapshot, JsonLayout) {
  UiState s;
  // Backslashes are doubled in the output; the umlaut stays as raw UTF-8.
  s.data_dir = "C:\\Daten\\Ä";
  // Unset language, theme and session are written as null, not left out.
  EXPECT_EQ(write_state_json(s),
            R"({"version":"0.3.3","lang":null,"theme":null,"name":"","data_dir":"C:\\Daten\\Ä",)"
            R"("recent":[],"session":null})");

  s.lang = "en";
  s.theme = "light";
  s.name = "Anna";
  s.recent = {RecentNetwork{"h", Role::member, "Net", std::nullopt, std::nullopt, 0}};
  SessionView v;
  v.role = Role::member;
  v.host_id = "h";
  v.code = "CV-X";
  v.status = "online";
  v.status_text = "Verbunden";
  v.network_name = "Net";
  v.my_ip = Ipv4(10, 77, 0, 2);
  PeerRow p;
  p.id = "i";
  p.name = "Host";
  p.ip = Ipv4(10, 77, 0, 1);
  p.online = true;
  p.is_host = true;
  p.rtt_ms = 12;
  p.path = "direct";
  p.quality = "good";
  v.peers = {p};
  s.session = v;
  EXPECT_EQ(
      write_state_json(s),
      R"({"version":"0.3.3","lang":"en","theme":"light","name":"Anna","data_dir":"C:\\Daten\\Ä",)"
      R"("recent":[{"host_id":"h","role":"member","name":"Net","my_ip":null,"code":null,"member_count":0}],)"
      R"("session":{"role":"member","host_id":"h","code":"CV-X","status":"online","status_text":"Verbunden",)"
      R"("network_name":"Net","my_ip":"10.77.0.2","peers":[{"id":"i","name":"Host","ip":"10.77.0.1",)"
      R"("online":true,"is_host":true,"rtt_ms":12,"path":"direct","quality":"good"}]}})");
}

}  // namespace
}  // namespace corvane
