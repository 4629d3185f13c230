// The host's admission of members, driven by hand-written peers and by member nodes.
#include <gtest/gtest.h>

#include <set>

#include "base/ui_language.h"
#include "node/address_allocation.h"
#include "node_harness.h"

namespace corvane::test {
namespace {

// The tests compare this text literally with the reason in a Reject, so a new wording at the host
// has to be copied here.
constexpr std::string_view kVersionText =
    "Unterschiedliche Corvane-Versionen. Bitte beide die neueste Version verwenden.";

class HostSessionTest : public NodeHarness {
 protected:
  void TearDown() override {
    // set_ui_english takes no node, so the language outlives a test. TearDown also runs after a
    // failed ASSERT, and a test that switched to English cannot spoil the German texts the next
    // one expects.
    set_ui_english(false);
    NodeHarness::TearDown();
  }

  static std::optional<Peer> entry(const TestNode& t, const EndpointId& id) {
    return t.node->peer(id);
  }

  // Offline members with the addresses .2, .3 and so on; `known` replaces the id and address of
  // the first. The count may be 253 at most: i = 252 gives .254, the last address a member can
  // have. A known address other than .2 must lie beyond the others: with .7, a sixth member (i =
  // 5) would get .7 as well.
  static PeerTable saved_members(std::size_t count,
                                 std::optional<std::pair<EndpointId, Ipv4>> known = std::nullopt) {
    PeerTable t;
    for (std::size_t i = 0; i < count; ++i) {
      const EndpointId id = i == 0 && known ? known->first : SecretKey::generate().public_id();
      const Ipv4 ip = i == 0 && known ? known->second : Ipv4(10, 77, 0, std::uint8_t(2 + i));
      t[id] = Peer{.name = "Alt", .ip = ip};
    }
    return t;
  }
};

// With .2 and .4 taken the lowest free address is .3, in the gap. An allocator that merely counted
// on from the highest would give .5, so the fallback cases tell the two apart.
TEST(AddressAllocation, ChoosesTheWantedFreeAddressElseTheLowestFree) {
  const std::unordered_set<Ipv4> used{Ipv4(10, 77, 0, 2), Ipv4(10, 77, 0, 4)};
  struct Case {
    const char* name;
    std::optional<Ipv4> want;
    Ipv4 got;
  } cases[] = {
      {"none", std::nullopt, Ipv4(10, 77, 0, 3)},
      {"free 200", Ipv4(10, 77, 0, 200), Ipv4(10, 77, 0, 200)},
      {"host address", Ipv4(10, 77, 0, 1), Ipv4(10, 77, 0, 3)},
      {"broadcast", Ipv4(10, 77, 0, 255), Ipv4(10, 77, 0, 3)},
      {"network address", Ipv4(10, 77, 0, 0), Ipv4(10, 77, 0, 3)},
      {"other network", Ipv4(10, 77, 1, 5), Ipv4(10, 77, 0, 3)},
      {"held by another", Ipv4(10, 77, 0, 4), Ipv4(10, 77, 0, 3)},
      {"last", Ipv4(10, 77, 0, 254), Ipv4(10, 77, 0, 254)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(choose_new_address(used, c.want), c.got);
  }
  // .1 belongs to the host, so the first member of an empty network gets .2.
  EXPECT_EQ(choose_new_address({}, std::nullopt), Ipv4(10, 77, 0, 2));
  std::unordered_set<Ipv4> all;
  for (unsigned x = 2; x <= 254; ++x) all.insert(Ipv4(10, 77, 0, std::uint8_t(x)));
  // All 253 member addresses are held, the wanted .9 among them, so neither the wish nor the
  // fallback finds one.
  EXPECT_EQ(choose_new_address(all, Ipv4(10, 77, 0, 9)), std::nullopt);
}

TEST_F(HostSessionTest, OtherProtocolVersionsAreRejectedWithTheVersionText) {
  set_ui_english(true);  // the version text is German in both languages
  const EndpointId known = SecretKey::generate().public_id();
  TestNode host = start_host("Hanna", saved_members(1, std::pair{known, Ipv4(10, 77, 0, 7)}));
  // The versions on either side of 1, which the other tests send and are welcomed with.
  for (std::uint32_t version : {0u, 2u}) {
    SCOPED_TRACE(version);
    RawPeer p = raw_peer();
    auto reply = run(raw_hello(p, host.id(), Hello{version, "Zoe", std::nullopt}));
    ASSERT_TRUE(reply) << reply.error().to_string();
    ASSERT_TRUE(std::holds_alternative<Reject>(*reply));
    EXPECT_EQ(std::get<Reject>(*reply).reason, kVersionText);
    EXPECT_FALSE(entry(host, p.ep->id()));
  }
  auto saved = entry(host, known);
  ASSERT_TRUE(saved);
  EXPECT_FALSE(saved->online);
  EXPECT_EQ(saved->ip, Ipv4(10, 77, 0, 7));
  // The hooks record what the host hands over to be saved. A rejection changes no member, so there
  // must be nothing to save.
  EXPECT_TRUE(host.hooks->updates().empty());
  stop_all({&host});
}

TEST_F(HostSessionTest, FirstMessageOtherThanHelloEndsTheSessionWithoutAnEntry) {
  LogCapture log;
  TestNode host = start_host();
  RawPeer p = raw_peer();
  // raw_connect sends no Hello, unlike raw_hello, so the Welcome below really is the first
  // message. It is a well-formed message that makes no sense from a member.
  ASSERT_TRUE(run(raw_connect(p, host.id())));
  ASSERT_TRUE(run(raw_send(p, Msg{Welcome{"x", Ipv4(10, 77, 0, 9)}})));
  auto closed = run(p.conn->closed());
  EXPECT_EQ(closed.reason, "");  // released, not closed with a reason
  EXPECT_FALSE(entry(host, p.ep->id()));
  stop_all({&host});
  // Counted after stop_all, because the peer seeing the close does not prove that the host has
  // already logged it.
  EXPECT_EQ(log.count("debug Verbindung beendet: Hello erwartet"), 1u);
}

TEST_F(HostSessionTest, FullNetworkRejectsANewMemberAndStillAdmitsAKnownOne) {
  const SecretKey known_key = SecretKey::generate();
  TestNode host =
      start_host("Hanna", saved_members(253, std::pair{known_key.public_id(), Ipv4(10, 77, 0, 2)}));

  // The newcomer's pauses wait for a clock that never moves: a join loop that went on after the
  // rejection would still run, parked in its pause.
  TestNode newcomer = start_member("Neu", host.id(), std::nullopt, nullptr, SecretKey::generate(),
                                   std::make_shared<ManualClock>());
  ASSERT_TRUE(eventually([&] { return status(newcomer) == NodeStatus::rejected; }))
      << status_text(newcomer);
  EXPECT_EQ(status_text(newcomer), "Netzwerk ist voll");
  EXPECT_TRUE(newcomer.hooks->updates().empty());

  set_ui_english(true);
  RawPeer english = raw_peer();
  auto reply = run(raw_hello(english, host.id(), Hello{1, "Neu", std::nullopt}));
  ASSERT_TRUE(reply && std::holds_alternative<Reject>(*reply));
  EXPECT_EQ(std::get<Reject>(*reply).reason, "The network is full");

  TestNode known = start_member("Alt", host.id(), Ipv4(10, 77, 0, 99), nullptr, known_key);
  ASSERT_TRUE(eventually([&] { return status(known) == NodeStatus::online; }))
      << status_text(known);
  EXPECT_EQ(known.node->current_my_ip(),
            Ipv4(10, 77, 0, 2));  // its old address, not the wanted one

  // A rejected member makes no further attempt: its join loop has ended, and only the accept
  // loop and the tick remain.
  EXPECT_TRUE(eventually([&] { return newcomer.node->running_tasks() == 2; }))
      << newcomer.node->running_tasks();
  EXPECT_EQ(status(newcomer), NodeStatus::rejected);
  EXPECT_FALSE(entry(host, newcomer.id()));
  stop_all({&host, &newcomer, &known});
}

TEST_F(HostSessionTest, ConcurrentAdmissionsGetDistinctAddresses) {
  TestNode host = start_host();
  std::vector<RawPeer> peers;
  // All peers are in the vector before the first raw_hello starts. raw_hello stores the connection
  // in its peer, and a later push_back could move that peer while the coroutine still uses it.
  for (int i = 0; i < 12; ++i) peers.push_back(raw_peer());
  std::vector<std::future<Result<Msg>>> replies;
  for (auto& p : peers)
    replies.push_back(start(raw_hello(p, host.id(), Hello{1, "M", Ipv4(10, 77, 0, 50)})));
  std::set<Ipv4> addresses;
  for (auto& f : replies) {
    auto r = f.get();
    ASSERT_TRUE(r && std::holds_alternative<Welcome>(*r));
    addresses.insert(std::get<Welcome>(*r).your_ip);
  }
  // A set drops duplicates, so twelve elements mean twelve different addresses. All wanted .50:
  // one gets it, and the others fall back to free ones.
  EXPECT_EQ(addresses.size(), peers.size());
  EXPECT_TRUE(addresses.contains(Ipv4(10, 77, 0, 50)));
  stop_all({&host});
}

TEST_F(HostSessionTest, WelcomeThenPeersAndAnOfflineEntryAfterTheMemberLeaves) {
  TestNode host = start_host();
  RawPeer a = raw_peer();
  RawPeer b = raw_peer();
  auto wa = run(raw_hello(a, host.id(), Hello{1, "  Anna\x07  ", std::nullopt}));
  ASSERT_TRUE(wa && std::holds_alternative<Welcome>(*wa));
  EXPECT_EQ(std::get<Welcome>(*wa), (Welcome{"Spielabend", Ipv4(10, 77, 0, 2)}));
  auto first = run(raw_read(a));
  ASSERT_TRUE(first && std::holds_alternative<Peers>(*first));
  const auto& list = std::get<Peers>(*first).list;
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].id, a.ep->id().to_hex());
  EXPECT_EQ(list[0].name, "Anna");
  EXPECT_TRUE(list[0].online);
  EXPECT_EQ(list[1], (PeerInfo{host.id().to_hex(), "Hanna", kHostIp, true, true, 0}));

  auto wb = run(raw_hello(b, host.id(), Hello{1, "Bert", std::nullopt}));
  ASSERT_TRUE(wb && std::holds_alternative<Welcome>(*wb));
  EXPECT_EQ(std::get<Welcome>(*wb).your_ip, Ipv4(10, 77, 0, 3));
  ASSERT_TRUE(
      eventually([&] { return host.hooks->updates().size() == 2; }));  // saved after Welcome
  auto saved = host.hooks->updates();
  EXPECT_EQ(std::get<Members>(saved[1]).list.size(), 2u);

  // A leaves: its entry stays offline with its address, and B hears of it.
  a.conn->close(0, "bye");
  ASSERT_TRUE(eventually([&] { return !entry(host, a.ep->id())->online; }));
  auto e = entry(host, a.ep->id());
  EXPECT_FALSE(e->conn);
  EXPECT_FALSE(e->outbox);
  EXPECT_EQ(e->ip, Ipv4(10, 77, 0, 2));
  EXPECT_EQ(host.node->owner_of(Ipv4(10, 77, 0, 2)), a.ep->id());
  bool saw_offline = false;
  for (int i = 0; i < 5 && !saw_offline; ++i) {
    auto m = run(raw_read(b));
    ASSERT_TRUE(m && std::holds_alternative<Peers>(*m));
    for (const auto& info : std::get<Peers>(*m).list)
      if (info.id == a.ep->id().to_hex() && !info.online && !info.host_rtt_ms) saw_offline = true;
  }
  EXPECT_TRUE(saw_offline);

  // Messages after Hello are read and ignored.
  ASSERT_TRUE(run(raw_send(b, Msg{Hello{1, "nochmal", std::nullopt}})));
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(entry(host, b.ep->id())->online);
  stop_all({&host});
}

TEST_F(HostSessionTest, ASecondConnectionReplacesTheFirst) {
  TestNode host = start_host();
  RawPeer p = raw_peer();
  ASSERT_TRUE(run(raw_hello(p, host.id(), Hello{1, "Anna", std::nullopt})));
  // Keeps a handle on the first connection, since the second raw_hello puts the new one into
  // p.conn.
  p2p::Connection old = *p.conn;
  auto again = run(raw_hello(p, host.id(), Hello{1, "Anna2", std::nullopt}));
  ASSERT_TRUE(again && std::holds_alternative<Welcome>(*again));
  EXPECT_EQ(std::get<Welcome>(*again).your_ip, Ipv4(10, 77, 0, 2));
  auto info = run(old.closed());
  EXPECT_TRUE(info.application);
  EXPECT_EQ(info.code, 0u);
  EXPECT_EQ(info.reason, "replaced");
  std::this_thread::sleep_for(300ms);  // the old session has ended by now
  // The first session ends after the second has taken over the entry. Its cleanup must notice
  // this: otherwise it would mark Anna2 offline and drop the connection that is in use.
  auto e = entry(host, p.ep->id());
  ASSERT_TRUE(e && e->conn);
  EXPECT_TRUE(e->online);
  EXPECT_EQ(e->name, "Anna2");
  EXPECT_FALSE(p.conn->is_closed());
  stop_all({&host});
}

TEST_F(HostSessionTest, ProtocolNamesThatDoNotFitTheRoleAreClosedUnexpected) {
  TestNode host = start_host();
  TestNode member = start_member("Anna", host.id());
  ASSERT_TRUE(eventually([&] { return status(member) == NodeStatus::online; }));
  struct Case {
    const char* name;
    EndpointId target;
    std::string alpn;
  } cases[] = {{"mesh at the host", host.id(), std::string(kMeshAlpn)},
               {"control at a member", member.id(), std::string(kCtrlAlpn)}};
  // Each protocol name is valid at the other role, so the refusal comes from the role and not from
  // an unknown name.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawPeer p = raw_peer();
    auto conn = run(p.ep->connect(c.target, c.alpn));
    if (!conn) {  // the close may overtake the end of our handshake
      EXPECT_NE(conn.error().to_string().find("code 1: unexpected"), std::string::npos)
          << conn.error().to_string();
      continue;
    }
    auto info = run(conn->closed());
    EXPECT_EQ(info.code, 1u);
    EXPECT_EQ(info.reason, "unexpected");
  }
  stop_all({&host, &member});
}

}  // namespace
}  // namespace corvane::test
