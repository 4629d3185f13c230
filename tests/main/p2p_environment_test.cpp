#include "main/p2p_environment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>

namespace corvane {
namespace {

constexpr const char* kNames[] = {"CORVANE_PEERS", "CORVANE_BIND", "CORVANE_DHT_BOOTSTRAP",
                                  "CORVANE_STUN", "CORVANE_TURN"};

// The variables as one case sets them; every other one unset.
void set_only(const std::map<std::string, std::string>& values) {
  for (const char* n : kNames) ::unsetenv(n);
  for (const auto& [n, v] : values) ::setenv(n.c_str(), v.c_str(), 1);
}

class P2pEnvironmentTest : public ::testing::Test {
 protected:
  ~P2pEnvironmentTest() override { set_only({}); }
};

TEST_F(P2pEnvironmentTest, ReadsThePeerTableTheBindAddressAndTheServers) {
  const std::string a = SecretKey::generate().public_id().to_hex();
  set_only({{"CORVANE_PEERS", a + "@127.0.0.1:4000"}, {"CORVANE_BIND", "127.0.0.1:7777"}});
  auto e = read_p2p_environment();
  ASSERT_TRUE(e) << e.error().to_string();
  EXPECT_EQ(e->lookup->resolve(*EndpointId::parse(a)), "127.0.0.1:4000");
  EXPECT_FALSE(e->lookup->discovery());  // the table alone
  EXPECT_EQ(e->options.bind_address, "127.0.0.1:7777");

  set_only({{"CORVANE_DHT_BOOTSTRAP", "10.0.0.1:4222"},
            {"CORVANE_STUN", "none"},
            {"CORVANE_TURN", "u:p@10.0.0.1:3478"}});
  e = read_p2p_environment();
  ASSERT_TRUE(e) << e.error().to_string();
  auto d = e->lookup->discovery();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->bootstrap, (std::vector<p2p::HostPort>{{"10.0.0.1", 4222}}));
  EXPECT_FALSE(d->stun);
  ASSERT_TRUE(d->turn);
  EXPECT_EQ(d->turn->user, "u");
  EXPECT_EQ(e->options.bind_address, "0.0.0.0:0");
}

TEST_F(P2pEnvironmentTest, AValueThatDoesNotParseNamesItsVariable) {
  const std::map<std::string, std::string> bad[] = {
      {{"CORVANE_PEERS", "somebody@127.0.0.1:4000"}},
      {{"CORVANE_BIND", "127.0.0.1"}},
      {{"CORVANE_DHT_BOOTSTRAP", "nowhere"}},
      {{"CORVANE_STUN", "10.0.0.1"}},
      {{"CORVANE_TURN", "10.0.0.1:3478"}},
  };
  for (const auto& values : bad) {
    const std::string& name = values.begin()->first;
    SCOPED_TRACE(name);
    set_only(values);
    auto e = read_p2p_environment();
    ASSERT_FALSE(e);
    EXPECT_NE(e.error().to_string().find(name), std::string::npos) << e.error().to_string();
  }
}

}  // namespace
}  // namespace corvane
