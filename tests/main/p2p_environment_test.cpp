#include "main/p2p_environment.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "base/endpoint_id.h"
#include "p2p/quic/udp_address.h"

namespace corvane {
namespace {

const std::string kPeer = SecretKey::generate().public_id().to_hex();

TEST(P2pEnvironment, ReadsEachVariable) {
  const char* names[] = {"CORVANE_BIND", "CORVANE_PEERS", "CORVANE_DHT_BOOTSTRAP", "CORVANE_STUN",
                         "CORVANE_TURN"};
  for (const char* n : names) ::setenv(n, n, 1);
  const P2pEnvironment env = read_p2p_environment();
  EXPECT_EQ(env.bind, "CORVANE_BIND");
  EXPECT_EQ(env.peers, "CORVANE_PEERS");
  EXPECT_EQ(env.dht_bootstrap, "CORVANE_DHT_BOOTSTRAP");
  EXPECT_EQ(env.stun, "CORVANE_STUN");
  EXPECT_EQ(env.turn, "CORVANE_TURN");
  for (const char* n : names) ::unsetenv(n);
  const P2pEnvironment unset = read_p2p_environment();
  EXPECT_FALSE(unset.bind || unset.peers || unset.dht_bootstrap || unset.stun || unset.turn);
}

TEST(P2pEnvironment, BuildsTheTableTheLookupAndTheBindAddress) {
  auto s = parse_p2p_environment({.bind = "127.0.0.1:7777",
                                  .peers = kPeer + "@127.0.0.1:4000",
                                  .dht_bootstrap = "10.0.0.1:4222",
                                  .stun = "none",
                                  .turn = "u:p@10.0.0.1:3478"});
  ASSERT_TRUE(s) << s.error().to_string();
  EXPECT_EQ(s->bind.bind_address, "127.0.0.1:7777");
  auto peer = s->lookup->resolve(*EndpointId::parse(kPeer));
  ASSERT_TRUE(peer);
  EXPECT_EQ(p2p::format_udp_address(*peer), "127.0.0.1:4000");
  auto d = s->lookup->discovery();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->bootstrap, (std::vector<p2p::HostPort>{{"10.0.0.1", 4222}}));
  EXPECT_FALSE(d->stun);
  ASSERT_TRUE(d->turn);
  EXPECT_EQ(d->turn->user, "u");

  // Nothing set: any address, the public DHT and STUN server.
  auto defaults = parse_p2p_environment({});
  ASSERT_TRUE(defaults);
  EXPECT_EQ(defaults->bind.bind_address, "0.0.0.0:0");
  ASSERT_TRUE(defaults->lookup->discovery());
  EXPECT_EQ(defaults->lookup->discovery()->bootstrap.size(), 1u);
  EXPECT_TRUE(defaults->lookup->discovery()->stun);

  // A table without a bootstrap setting is the only lookup, whatever STUN and TURN say.
  auto static_only = parse_p2p_environment({.peers = kPeer + "@127.0.0.1:4000", .stun = "x"});
  ASSERT_TRUE(static_only);
  EXPECT_FALSE(static_only->lookup->discovery());
  auto blank_table = parse_p2p_environment({.peers = " ", .dht_bootstrap = "none"});
  ASSERT_TRUE(blank_table);
  EXPECT_TRUE(blank_table->lookup->discovery());
}

TEST(P2pEnvironment, ErrorsNameTheVariable) {
  struct Case {
    P2pEnvironment env;
    const char* error;
  } cases[] = {
      {{.bind = "127.0.0.1"}, "CORVANE_BIND: "},
      {{.peers = "x@127.0.0.1:4000"}, "CORVANE_PEERS: invalid peer entry \"x@127.0.0.1:4000\": "},
      {{.dht_bootstrap = ""}, "CORVANE_DHT_BOOTSTRAP: no address given (or `none`)"},
      {{.dht_bootstrap = "host"}, "CORVANE_DHT_BOOTSTRAP: invalid address \"host\": "},
      {{.stun = "x"}, "CORVANE_STUN: invalid address \"x\": "},
      {{.turn = "user@h:1"}, "CORVANE_TURN: expected USER:PASSWORD@HOST:PORT"},
      {{.turn = ":pw@h:1"}, "CORVANE_TURN: the user name is empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    auto s = parse_p2p_environment(c.env);
    ASSERT_FALSE(s);
    EXPECT_TRUE(s.error().to_string().starts_with(c.error)) << s.error().to_string();
  }
}

}  // namespace
}  // namespace corvane
