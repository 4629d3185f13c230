/*
 * Checks how the texts of the bootstrap, STUN and TURN settings are parsed: accepted forms by the
 * resulting values, refused ones by the exact error message. A setting can be absent, `none` or an
 * address text, and the three cases are kept apart.
 */
#include "p2p/rendezvous/discovery_config.h"

#include <gtest/gtest.h>

#include <string>

namespace corvane::p2p {
namespace {

TEST(DiscoveryConfig, ParsesTheSettings) {
  auto bootstrap = parse_bootstrap_setting("10.0.0.1:4222, dht.example:4000");
  ASSERT_TRUE(bootstrap) << bootstrap.error().to_string();
  ASSERT_EQ(bootstrap->size(), 2u);
  EXPECT_EQ((*bootstrap)[1], (HostPort{"dht.example", 4000}));
  EXPECT_EQ(*parse_stun_setting("10.0.0.1:3478"), (HostPort{"10.0.0.1", 3478}));
  // The first colon ends the user name and the last @ starts the address, so a password may hold
  // both characters: "pa:ss" here, "p@w" below. The second text also shows outer blanks trimmed
  // and the IPv6 brackets removed.
  auto turn = parse_turn_setting("user:pa:ss@10.0.0.1:3478");
  ASSERT_TRUE(turn && *turn);
  EXPECT_EQ(**turn, (TurnServer{{"10.0.0.1", 3478}, "user", "pa:ss"}));
  EXPECT_EQ(parse_turn_server(" u:p@w@[::1]:5 "), (TurnServer{{"::1", 5}, "u", "p@w"}));

  // `none` switches each off.
  EXPECT_TRUE(parse_bootstrap_setting("none")->empty());
  // The first * opens the Result and leaves an optional. An empty optional means switched off,
  // which is not an error.
  EXPECT_FALSE(*parse_stun_setting("none"));
  EXPECT_FALSE(*parse_turn_setting("none"));

  // Not set: the public bootstrap node and STUN server, but no TURN.
  EXPECT_EQ(parse_bootstrap_setting(std::nullopt)->size(), 1u);
  EXPECT_TRUE(*parse_stun_setting(std::nullopt));
  EXPECT_FALSE(*parse_turn_setting(std::nullopt)) << "no built-in TURN credentials";
}

// The error that `parse` gives, or "accepted".
template <auto parse>
std::string refusal(std::string_view text) {
  auto r = parse(text);
  return r ? "accepted" : r.error().to_string();
}

TEST(DiscoveryConfig, RefusesBadTexts) {
  auto bootstrap = refusal<parse_bootstrap_setting>;
  auto stun = refusal<parse_stun_setting>;
  auto turn = refusal<parse_turn_setting>;
  struct Case {
    // The parsers return different types, but each instance of refusal has this one signature, so
    // a single table can serve all three.
    std::string (*parse)(std::string_view);
    const char* text;
    const char* error;
  } cases[] = {
      {bootstrap, "", "no address given (or `none`)"},
      {bootstrap, " , ", "no address given (or `none`)"},
      {bootstrap, "host", "invalid address \"host\": expected HOST:PORT"},
      {bootstrap, "h:0", "invalid address \"h:0\": the port must be 1 to 65535"},
      {bootstrap, "h:70000", "invalid address \"h:70000\": the port must be 1 to 65535"},
      {bootstrap, "::1:5", "invalid address \"::1:5\": write IPv6 addresses as [IPV6]:PORT"},
      {bootstrap, "a b:1", "invalid address \"a b:1\": the host holds an invalid character"},
      {bootstrap, "[::1]5", "invalid address \"[::1]5\": expected [IPV6]:PORT"},
      {stun, "x", "invalid address \"x\": expected HOST:PORT"},
      {turn, "user@h:1", "expected USER:PASSWORD@HOST:PORT"},
      {turn, ":pw@h:1", "the user name is empty"},
      {turn, "u:p@h", "invalid address \"h\": expected HOST:PORT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The whole message is compared, so a change of wording in the parser has to be repeated in
    // the table. A text that is wrongly taken shows up as "accepted".
    EXPECT_EQ(c.parse(c.text), c.error);
  }
}

}  // namespace
}  // namespace corvane::p2p
