// The member's side: joining, losing and finding the host again, and applying the peer list.
#include <gtest/gtest.h>

#include "base/ui_language.h"
#include "node/join.h"
#include "node/mesh.h"
#include "node_harness.h"

namespace corvane::test {
namespace {

// These tests run whole nodes and watch a member through its status, its fake adapter and the
// updates it hands to its hooks. A host is stopped and started again to play a lost connection.
class MemberTest : public NodeHarness {
 protected:
  void TearDown() override {
    set_ui_english(false);
    NodeHarness::TearDown();
  }

  // The status texts of a node, each time it changed; made before the node's tasks start.
  class StatusTexts {
   public:
    // Call it between make and spawn_node_tasks: the callback is set without a lock, and texts
    // shown earlier would be missed. The callback and the test share the list, so it can still be
    // read when the node has stopped.
    static std::shared_ptr<StatusTexts> record(TestNode& t) {
      auto texts = std::make_shared<StatusTexts>();
      // A plain pointer: only the node's own tasks notify, and they hold the node.
      t.hooks->on_notify = [texts, node = t.node.get()] {
        texts->add(node->current_status().second);
      };
      return texts;
    }
    std::vector<std::string> get() const {
      std::lock_guard lock(mu_);
      return texts_;
    }

   private:
    // A notification need not mean a new text, so a repeat of the last one is dropped: A, A, B is
    // kept as A, B. A text that returns later is kept again, as in A, B, A.
    void add(std::string text) {
      std::lock_guard lock(mu_);
      if (text != kStartingText && (texts_.empty() || texts_.back() != text))
        texts_.push_back(std::move(text));
    }
    mutable std::mutex mu_;  // guards: texts_
    std::vector<std::string> texts_;
  };

  // Turns a host's last save into the table for its next start. The last one is enough, as every
  // save holds the full list; without a save the table is empty. It is for hosts: a member's hooks
  // receive Joined, on which std::get<Members> would throw.
  static PeerTable saved_from(const RecordingHooks& hooks) {
    PeerTable t;
    auto updates = hooks.updates();
    if (updates.empty()) return t;
    for (const KnownMember& m : std::get<Members>(updates.back()).list)
      t[*EndpointId::parse(m.id)] = Peer{.name = m.name, .ip = m.ip};
    return t;
  }
};

TEST_F(MemberTest, LostHostIsShownThenTheMemberRejoinsWithItsOldAddress) {
  const SecretKey host_key = SecretKey::generate();
  TestNode host = start_host("Hanna", {}, host_key);
  TestNode first = start_member("Erste", host.id());
  ASSERT_TRUE(eventually([&] { return status(first) == NodeStatus::online; }));
  auto clock = std::make_shared<ManualClock>();
  TestNode member =
      start_member("Anna", host.id(), std::nullopt, nullptr, SecretKey::generate(), clock);
  ASSERT_TRUE(eventually([&] { return status(member) == NodeStatus::online; }));
  ASSERT_EQ(member.node->current_my_ip(), Ipv4(10, 77, 0, 3));
  stop_all({&first});

  stop_all({&host});
  ASSERT_TRUE(eventually([&] { return status(member) == NodeStatus::waiting; }));
  EXPECT_EQ(status_text(member), "Verbindung zum Host verloren – verbinde neu …");
  {
    const auto h = member.node->peer(member.node->host_id());
    ASSERT_TRUE(h);
    EXPECT_FALSE(h->online);
    EXPECT_FALSE(h->conn);
  }

  // The host comes back with its saved members (same key, new port); .2 is free again, but
  // the member keeps .3. It tries again after each 2 s pause; the first attempt may still meet
  // what is left of the old host.
  TestNode again = start_host("Hanna", saved_from(*host.hooks), host_key);
  ASSERT_TRUE(eventually(
      [&] {
        if (clock->sleepers() >= 2) clock->advance(2s);  // the tick, the pause, a mesh retry
        return status(member) == NodeStatus::online;
      },
      15s))
      << status_text(member);
  EXPECT_EQ(member.node->current_my_ip(), Ipv4(10, 77, 0, 3));
  EXPECT_EQ(member.tun->set_ips().size(), 1u);  // the adapter had the address already
  EXPECT_EQ(std::get<Joined>(member.hooks->updates().back()),
            (Joined{"Spielabend", Ipv4(10, 77, 0, 3)}));
  stop_all({&again, &member});
}

TEST_F(MemberTest, EveryStageShowsItsTextInTheUiLanguage) {
  struct Language {
    bool english;
    std::vector<std::string> host, member;
    std::string adapter;
  } languages[] = {
      {false,
       {"Verbinde mit dem Internet …", "Bereit – Freunde können jetzt beitreten"},
       {"Verbinde mit dem Host …", "Verbunden", "Verbindung zum Host verloren – verbinde neu …"},
       "Netzwerkkarte konnte nicht eingerichtet werden: kein Zugriff"},
      {true,
       {"Connecting to the internet …", "Ready – friends can join now"},
       {"Connecting to the host …", "Connected", "Lost the host – reconnecting …"},
       "The network adapter couldn’t be set up: kein Zugriff"},
  };
  for (const Language& l : languages) {
    SCOPED_TRACE(l.english ? "English" : "German");
    set_ui_english(l.english);
    // make builds the node without running it, which leaves time to attach the recorder before
    // spawn_node_tasks starts it. start_host would leave no such gap.
    TestNode host = make(false, "Hanna", std::nullopt);
    auto host_texts = StatusTexts::record(host);
    spawn_node_tasks(host.node);
    ASSERT_TRUE(eventually([&] { return status(host) == NodeStatus::online; }, 15s));

    TestNode member = make(true, "Anna", host.id());
    auto member_texts = StatusTexts::record(member);
    spawn_node_tasks(member.node);
    ASSERT_TRUE(eventually([&] { return status(member) == NodeStatus::online; }));
    // Losing the host brings the member to its third text. The host must show no further text
    // while it stops, as its expected list ends with the second.
    stop_all({&host});
    ASSERT_TRUE(eventually([&] { return status(member) == NodeStatus::waiting; }));
    stop_all({&member});
    // Compared after both nodes have stopped, when the lists are complete. Equality also checks
    // the order and that no other text came in between.
    EXPECT_EQ(host_texts->get(), l.host);
    EXPECT_EQ(member_texts->get(), l.member);

    TestNode broken = make(false, "Hanna", std::nullopt);
    // Has to be set before the tasks start, or the adapter might already have its address. The
    // adapter's own message is passed through untranslated, so "kein Zugriff" appears in the
    // English text too.
    broken.tun->fail_set_ip("kein Zugriff");
    spawn_node_tasks(broken.node);
    ASSERT_TRUE(eventually([&] { return status(broken) == NodeStatus::rejected; }));
    EXPECT_EQ(status_text(broken), l.adapter);
    stop_all({&broken});
  }
}

TEST_F(MemberTest, UnreachableHostKeepsTheWaitingText) {
  LogCapture log;
  set_ui_english(true);
  auto clock = std::make_shared<ManualClock>();
  TestNode member = make(true, "Anna", SecretKey::generate().public_id(), {}, std::nullopt,
                         SecretKey::generate(), nullptr, clock);
  auto texts = StatusTexts::record(member);
  spawn_node_tasks(member.node);
  ASSERT_TRUE(eventually([&] { return status(member) == NodeStatus::waiting; }))
      << status_text(member);
  EXPECT_EQ(status_text(member), "Waiting for the host … (is their Corvane running?)");
  // Later attempts, each after the 2 s pause, do not show the connecting text again.
  for (std::size_t attempts = 2; attempts <= 3; ++attempts) {
    ASSERT_TRUE(clock->wait_for_sleepers(2));  // the tick, and the pause after an attempt
    clock->advance(2s);
    ASSERT_TRUE(eventually([&] { return log.count("info Host nicht erreichbar: ") >= attempts; }));
  }
  stop_all({&member});
  EXPECT_EQ(texts->get(),
            (std::vector<std::string>{"Connecting to the host …",
                                      "Waiting for the host … (is their Corvane running?)"}));
}

TEST_F(MemberTest, AddressThatCannotBeSetLeavesTheMemberWaiting) {
  TestNode host = start_host();
  auto clock = std::make_shared<ManualClock>();
  TestNode member =
      make(true, "Anna", host.id(), {}, std::nullopt, SecretKey::generate(), nullptr, clock);
  member.tun->fail_set_ip("kaputt");
  spawn_node_tasks(member.node);
  ASSERT_TRUE(eventually([&] { return member.tun->set_ips().size() == 1; }));
  ASSERT_TRUE(clock->wait_for_sleepers(2));  // the tick, and the pause after the failed attempt
  clock->advance(2s);
  ASSERT_TRUE(eventually([&] { return member.tun->set_ips().size() == 2; }));  // tried again
  EXPECT_EQ(status(member), NodeStatus::waiting);
  EXPECT_EQ(status_text(member), "Warte auf den Host … (ist sein Corvane gestartet?)");
  EXPECT_TRUE(member.hooks->updates().empty());
  EXPECT_TRUE(member.node->read_peers([](const PeerTable& peers) { return peers.empty(); }));
  EXPECT_EQ(member.node->current_my_ip(), std::nullopt);
  stop_all({&host, &member});
}

TEST_F(MemberTest, HostWhoseAddressCannotBeSetIsRejectedAndStillAdmits) {
  TestNode host = make(false, "Hanna", std::nullopt);
  host.tun->fail_set_ip("kein Zugriff");
  spawn_node_tasks(host.node);
  ASSERT_TRUE(eventually([&] { return status(host) == NodeStatus::rejected; }));
  EXPECT_EQ(status_text(host), "Netzwerkkarte konnte nicht eingerichtet werden: kein Zugriff");
  TestNode member = start_member("Anna", host.id());
  EXPECT_TRUE(eventually([&] { return status(member) == NodeStatus::online; }));
  // Admitting a member must not cover up the adapter's error with the ready status.
  EXPECT_EQ(status(host), NodeStatus::rejected);
  stop_all({&host, &member});
}

class PeersListTest : public NodeHarness {
 protected:
  TestNode member = make(true, "Anna", SecretKey::generate().public_id());
  EndpointId host_id = member.node->host_id();
  EndpointId own = member.id();

  void TearDown() override {
    stop_all({&member});
    NodeHarness::TearDown();
  }

  static PeerInfo info(const EndpointId& id, std::uint8_t last, bool online, bool is_host = false,
                       std::optional<std::uint32_t> rtt = std::nullopt) {
    return PeerInfo{id.to_hex(), "P" + std::to_string(last), Ipv4(10, 77, 0, last), online, is_host,
                    rtt};
  }
  void apply(std::vector<PeerInfo> list) { apply_peers(member.node, Peers{std::move(list)}); }
  std::optional<Peer> entry(const EndpointId& id) { return member.node->peer(id); }
  std::unordered_map<Ipv4, EndpointId> index() { return member.node->address_index(); }

  // A peer whose id sorts below ours, so that the member never dials it.
  RawPeer peer_below() {
    RawPeer p;
    while (!(p.key.public_id() < own)) p.key = SecretKey::generate();
    // The key must be settled before bind, as the endpoint takes its id from it. How many keys are
    // drawn depends on where our own id lies.
    p.ep.emplace(bind(p.key));
    return p;
  }

  // Takes the endpoint by value, so the coroutine keeps its own handle while it is suspended.
  // Accepting has two steps: an attempt arrives, then its handshake is completed.
  static asio::awaitable<Result<p2p::Connection>> accept_one(p2p::Endpoint ep) {
    std::optional<p2p::Incoming> incoming = co_await ep.accept();
    if (!incoming) co_return fail("no attempt");
    Result<p2p::Connection> conn = co_await incoming->accept();
    co_return conn;
  }

  // Dials the member on the mesh protocol from `p` and stores the member's side in its entry;
  // answers the peer's side.
  p2p::Connection mesh_to_member(RawPeer& p) {
    auto accepted = start(accept_one(member.node->endpoint()));
    auto dialled = run(p.ep->connect(own, std::string(kMeshAlpn)));
    EXPECT_TRUE(dialled) << dialled.error().to_string();
    auto member_side = accepted.get();
    EXPECT_TRUE(member_side) << member_side.error().to_string();
    EXPECT_TRUE(register_connection(*member.node, p.ep->id(), std::move(*member_side)));
    return std::move(*dialled);
  }
};

TEST_F(PeersListTest, ListBuildsTheTableAndTheAddressIndex) {
  const EndpointId other = SecretKey::generate().public_id();
  const EndpointId liar = SecretKey::generate().public_id();
  // Two of the five elements are to be skipped: our own, and the one whose id cannot be parsed.
  // The liar stays in the table but loses its claim to be the host.
  apply({info(other, 3, true, false, 7), info(liar, 4, false, /*is_host=*/true), info(own, 2, true),
         PeerInfo{"not-an-id", "X", Ipv4(10, 77, 0, 9), true, false, std::nullopt},
         info(host_id, 1, /*online=*/false, true, 0)});
  EXPECT_FALSE(entry(own));
  auto o = entry(other);
  ASSERT_TRUE(o);
  EXPECT_EQ(o->name, "P3");
  EXPECT_TRUE(o->online);
  EXPECT_EQ(o->host_rtt_ms, 7u);
  EXPECT_FALSE(entry(liar)->is_host);  // only host_id marks the host
  auto h = entry(host_id);
  ASSERT_TRUE(h);
  EXPECT_TRUE(h->is_host);
  EXPECT_EQ(h->name, "P1");
  // The addresses .3, .4 and .1. Our own .2 and the unreadable element's .9 are not indexed.
  EXPECT_EQ(index().size(), 3u);
  EXPECT_EQ(index().at(Ipv4(10, 77, 0, 3)), other);

  // The same id twice: the later element wins. A member missing from the list goes.
  apply({info(other, 5, true), info(other, 6, false), info(host_id, 1, false, true)});
  EXPECT_EQ(entry(other)->ip, Ipv4(10, 77, 0, 6));
  EXPECT_FALSE(entry(other)->online);
  EXPECT_FALSE(entry(liar));
  // What remains is .6 and .1. The .5 of the earlier duplicate must not linger, nor the .3 and .4
  // of the first list, or packets to them would still find a peer.
  EXPECT_EQ(index().size(), 2u);
  EXPECT_FALSE(index().contains(Ipv4(10, 77, 0, 4)));

  // An empty list leaves only the host.
  apply({});
  EXPECT_FALSE(entry(other));
  // The host stays although the list does not name it, and keeps .1 in the index.
  EXPECT_TRUE(entry(host_id));
  EXPECT_EQ(index().size(), 1u);
}

TEST_F(PeersListTest, OnlyPeersAboveOurOwnIdAreDialled) {
  std::vector<EndpointId> ids;
  for (int i = 0; i < 16; ++i) ids.push_back(SecretKey::generate().public_id());
  std::vector<PeerInfo> list;
  for (std::size_t i = 0; i < ids.size(); ++i)
    list.push_back(info(ids[i], std::uint8_t(10 + i), true));
  apply(list);
  for (const auto& id : ids) EXPECT_EQ(member.node->is_dialing(id), own < id) << id.to_hex();
}

TEST_F(PeersListTest, MeshConnectionsCloseWhenThePeerIsOfflineOrNoLongerListed) {
  // Both ids lie below ours, so the member does not dial them, and the connection made by
  // mesh_to_member is the one that must close.
  RawPeer leaving = peer_below();
  RawPeer resting = peer_below();
  const EndpointId leaving_id = leaving.ep->id(), resting_id = resting.ep->id();
  const PeerInfo host = info(host_id, 1, true, true);
  apply({info(leaving_id, 3, true), info(resting_id, 4, true), host});
  p2p::Connection to_leaving = mesh_to_member(leaving);
  p2p::Connection to_resting = mesh_to_member(resting);

  // Only the state of resting changes. Its connection has to go while its entry stays, and
  // leaving, listed as before, must keep its connection.
  apply({info(leaving_id, 3, true), info(resting_id, 4, false), host});
  // Waits on the peer's side, which shows that the code and reason really crossed the connection.
  auto offline = run(to_resting.closed());
  EXPECT_TRUE(offline.application);
  EXPECT_EQ(offline.code, 0u);
  EXPECT_EQ(offline.reason, "offline");
  auto r = entry(resting_id);
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->online);
  EXPECT_FALSE(r->conn);
  EXPECT_FALSE(to_leaving.is_closed());

  // Now leaving is missing altogether. The reason is "removed" instead of "offline", and its entry
  // and its address .3 go too.
  apply({info(resting_id, 4, false), host});
  auto removed = run(to_leaving.closed());
  EXPECT_TRUE(removed.application);
  EXPECT_EQ(removed.code, 0u);
  EXPECT_EQ(removed.reason, "removed");
  EXPECT_FALSE(entry(leaving_id));
  EXPECT_FALSE(index().contains(Ipv4(10, 77, 0, 3)));
}

}  // namespace
}  // namespace corvane::test
