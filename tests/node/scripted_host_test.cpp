// A member against a host that answers by script: what the member makes of odd replies.
#include <gtest/gtest.h>

#include "node_harness.h"
#include "wire/datagram.h"
#include "wire/routing.h"

namespace corvane::test {
namespace {

// Plays the host by hand on a real endpoint, while a real member node from the harness dials it.
// Each test starts a member with host_ep's id, calls next_session to take its control connection
// and Hello, then sends scripted messages or raw bytes and watches the member's status, saved
// updates, log or tunnel. A Session owns the connection and stream handles, so it has to stay
// alive while the test still talks to the member.
class ScriptedHostTest : public NodeHarness {
 protected:
  SecretKey host_key = SecretKey::generate();
  p2p::Endpoint host_ep = bind(host_key);

  struct Session {
    p2p::Connection conn;
    p2p::BiStream bi;
    Hello hello;
  };

  // Accepts the member's next control connection and reads its Hello.
  asio::awaitable<Session> next_session() {
    std::optional<p2p::Incoming> incoming = co_await host_ep.accept();
    EXPECT_TRUE(incoming);
    Result<p2p::Connection> conn = co_await incoming->accept();
    EXPECT_TRUE(conn);
    Result<p2p::BiStream> bi = co_await conn->accept_bi();
    EXPECT_TRUE(bi);
    StreamReader in(bi->recv);
    Result<Msg> hello = co_await read_msg(in);
    // EXPECT is used because the plain return inside ASSERT does not compile in a coroutine. A
    // failed check therefore runs on, and std::get below throws if another message type came.
    EXPECT_TRUE(hello && std::holds_alternative<Hello>(*hello));
    co_return Session{std::move(*conn), std::move(*bi), std::get<Hello>(*hello)};
  }

  // The message is taken by value so that it lives in the coroutine frame while the write is
  // suspended. The session is only referred to and must outlive the call; successive replies go
  // out on the same stream, in order.
  asio::awaitable<Result<void>> reply(Session& s, Msg msg) {
    StreamWriter out(s.bi.send);
    Result<void> r = co_await write_msg(out, msg);
    co_return r;
  }
};

TEST_F(ScriptedHostTest, PeersInsteadOfWelcomeIsAFailedAttemptAndRetried) {
  LogCapture log;
  auto clock = std::make_shared<ManualClock>();
  TestNode member =
      start_member("Anna", host_ep.id(), Ipv4(10, 77, 0, 8), nullptr, SecretKey::generate(), clock);
  Session first = run(next_session());
  EXPECT_EQ(first.hello, (Hello{1, "Anna", Ipv4(10, 77, 0, 8)}));
  ASSERT_TRUE(run(reply(first, Msg{Peers{}})));
  ASSERT_TRUE(eventually([&] { return status(member) == NodeStatus::waiting; }));
  EXPECT_EQ(status_text(member), "Warte auf den Host … (ist sein Corvane gestartet?)");
  // The next attempt comes after the 2 s pause and not before: just short of it, the pause
  // still waits beside the tick.
  ASSERT_TRUE(clock->wait_for_sleepers(2));
  // 1999 ms here and 1 ms below add up to the 2 s pause. The clock moves only once both sleepers
  // have registered, so the pause is measured from before the advance.
  clock->advance(1999ms);
  ASSERT_TRUE(clock->wait_for_sleepers(2));
  clock->advance(1ms);
  Session second = run(next_session());
  // No Welcome ever arrived, so there is no joined network to save.
  EXPECT_TRUE(member.hooks->updates().empty());
  stop_all({&member});
  EXPECT_EQ(log.count("info Host nicht erreichbar: unerwartete Antwort"), 1u);
}

TEST_F(ScriptedHostTest, OversizedFrameAfterWelcomeEndsTheSessionWithByeAndTheMemberRejoins) {
  LogCapture log;
  auto clock = std::make_shared<ManualClock>();
  TestNode member =
      start_member("Anna", host_ep.id(), std::nullopt, nullptr, SecretKey::generate(), clock);
  Session s = run(next_session());
  ASSERT_TRUE(run(reply(s, Msg{Welcome{"Runde", Ipv4(10, 77, 0, 5)}})));
  ASSERT_TRUE(eventually([&] { return status(member) == NodeStatus::online; }));
  EXPECT_EQ(member.node->current_my_ip(), Ipv4(10, 77, 0, 5));
  EXPECT_EQ(member.node->current_network_name(), "Runde");

  // These bytes go straight to the stream, past write_msg, and nothing follows them. The member
  // has to end the session on these four bytes alone, without waiting for a body.
  const std::array<std::uint8_t, 4> too_long{0x00, 0x04, 0x00, 0x01};
  // The closure is a temporary that lives until the end of this statement. That is enough because
  // run finishes the coroutine first; a coroutine left running would refer to dead captures.
  auto sent = run([&]() -> asio::awaitable<Result<void>> {
    Result<void> r = co_await s.bi.send.write_all(too_long);
    co_return r;
  }());
  ASSERT_TRUE(sent);
  auto closed = run(s.conn.closed());
  EXPECT_EQ(closed.code, 0u);
  EXPECT_EQ(closed.reason, "bye");
  EXPECT_TRUE(eventually([&] { return status(member) == NodeStatus::waiting; }));
  EXPECT_EQ(status_text(member), "Verbindung zum Host verloren – verbinde neu …");

  ASSERT_TRUE(clock->wait_for_sleepers(2));  // the tick, and the pause before the next session
  clock->advance(2s);
  Session again = run(next_session());
  // The member was started without a wanted address, so this one can only come from the earlier
  // Welcome: a rejoin asks for the address it already had.
  EXPECT_EQ(again.hello.want_ip, Ipv4(10, 77, 0, 5));
  stop_all({&member});
  EXPECT_EQ(log.count("debug Steuerverbindung beendet: Nachricht zu groß"), 1u);
}

TEST_F(ScriptedHostTest, HostTextsAreCleanedOnReceipt) {
  TestNode member = start_member("Anna", host_ep.id());
  Session s = run(next_session());
  const Ipv4 ip(10, 77, 0, 5);
  const std::string flood(200'000, 'x');
  // The literal is split after \x07 because d and e are hex digits and would otherwise be read as
  // part of the escape.
  ASSERT_TRUE(run(reply(s, Msg{Welcome{"\x1b[2JRun\x07"
                                       "de\r\n" +
                                           flood,
                                       ip}})));
  const EndpointId other = SecretKey::generate().public_id();
  // The explicit length keeps the embedded NUL; without it the string would end after "Be".
  std::string nul_name("Be\0rt", 5);
  ASSERT_TRUE(run(reply(
      s, Msg{Peers{{PeerInfo{host_ep.id().to_hex(), "Ho\x1b]0;x\x07st", kHostIp, true, true, {}},
                    PeerInfo{other.to_hex(), nul_name, Ipv4(10, 77, 0, 6), false, false, {}}}}})));
  // Only the control characters go, so the printable rest of the escape sequence stays. "[2JRunde"
  // is 8 characters and 16 of the flood follow, which makes a cut at 24.
  const std::string name = "[2JRunde" + std::string(16, 'x');
  // Peers follows Welcome on the same stream, so once this peer is known both messages have been
  // handled.
  ASSERT_TRUE(eventually([&] { return member.node->peer(other).has_value(); }));
  EXPECT_EQ(member.node->current_network_name(), name);
  EXPECT_EQ(member.hooks->updates(), (std::vector<SavedNetworkUpdate>{Joined{name, ip}}));
  EXPECT_EQ(member.node->peer(host_ep.id())->name, "Ho]0;xst");
  EXPECT_EQ(member.node->peer(other)->name, "Bert");
  stop_all({&member});
}

TEST_F(ScriptedHostTest, RejectReasonIsCleanedAndCut) {
  TestNode member = start_member("Anna", host_ep.id());
  Session s = run(next_session());
  ASSERT_TRUE(
      run(reply(s, Msg{Reject{std::string("voll\r\n\x1b[2J\0", 11) + std::string(250'000, 'r')}})));
  ASSERT_TRUE(eventually([&] { return status(member) == NodeStatus::rejected; }));
  // "voll[2J" is 7 characters and 193 more make 200, where the reason is cut. The removed CR, LF,
  // ESC and NUL do not count towards it.
  EXPECT_EQ(status_text(member), "voll[2J" + std::string(193, 'r'));
  stop_all({&member});
}

// The host's connection carries the host's packets and the members' relayed ones: other sources,
// the member's own included, are dropped.
TEST_F(ScriptedHostTest, HostConnectionCarriesOnlyHostAndListedMemberSources) {
  TestNode member = start_member("Anna", host_ep.id());
  Session s = run(next_session());
  const Ipv4 me(10, 77, 0, 5), listed(10, 77, 0, 6);
  ASSERT_TRUE(run(reply(s, Msg{Welcome{"Runde", me}})));
  const EndpointId other = SecretKey::generate().public_id();
  ASSERT_TRUE(
      run(reply(s, Msg{Peers{{PeerInfo{host_ep.id().to_hex(), "Host", kHostIp, true, true, {}},
                              PeerInfo{other.to_hex(), "Bert", listed, false, false, {}}}}})));
  // Datagrams are not ordered with the stream, so the test waits until the peer list is in force.
  // Sent earlier, a packet from the listed address could be dropped as unknown.
  ASSERT_TRUE(eventually([&] { return member.node->owner_of(listed).has_value(); }));
  auto whole = [](std::vector<std::uint8_t> p) {
    p.insert(p.begin(), wire::kKindWhole);
    return p;
  };
  // The member's own address, an unlisted one in the same network, a public one and a
  // default-constructed one. Each is tried both to the member and to the broadcast address.
  const Ipv4 forged[] = {me, Ipv4(10, 77, 0, 9), Ipv4(8, 8, 8, 8), Ipv4()};
  for (const Ipv4 src : forged) {
    SCOPED_TRACE(src.to_string());
    ASSERT_TRUE(s.conn.send_datagram(whole(ipv4_packet(src, me, 64, 17, 9999, 0xee))));
    ASSERT_TRUE(s.conn.send_datagram(whole(ipv4_packet(src, kLanBroadcast, 64, 17, 9999, 0xee))));
  }
  const std::vector<std::vector<std::uint8_t>> good = {
      ipv4_packet(kHostIp, me), ipv4_packet(listed, me), ipv4_packet(listed, kLanBroadcast)};
  for (const auto& p : good) ASSERT_TRUE(s.conn.send_datagram(whole(p)));
  ASSERT_TRUE(eventually([&] { return member.tun->packet_count() >= good.size(); }));
  // Comparing the whole list also catches a forged packet that got through: it would satisfy the
  // count above but not match here. The kind byte put in front by whole must be gone again.
  EXPECT_EQ(member.tun->packets(), good);
  stop_all({&member});
}

}  // namespace
}  // namespace corvane::test
