/*
 * Checks how peer lists and bind addresses are read from text. A peer list is parsed as a whole
 * into a lookup that then answers by id, and an entry that breaks the id@address:port form makes
 * the whole parse fail. The bind test also holds the default timeouts to the ratio that keeps a
 * healthy idle connection alive.
 */
#include "p2p/rendezvous/lookup.h"

#include <gtest/gtest.h>

#include "p2p/endpoint.h"
#include "p2p/quic/udp_address.h"

namespace corvane::p2p {
namespace {

TEST(StaticLookup, ParsesEntriesAndRefusesBadOnes) {
  std::string a = SecretKey::generate().public_id().to_hex();
  std::string b = SecretKey::generate().public_id().to_hex();
  // A space after a comma and a comma at the end of the list are both accepted.
  auto t = StaticLookup::parse(a + "@127.0.0.1:4000, " + b + "@[::1]:5000,");
  ASSERT_TRUE(t) << t.error().to_string();
  auto text = [&](const std::string& id) {
    // An id that is not found gives an empty text, so a miss fails the comparison below instead of
    // dereferencing nothing.
    auto at = (*t)->resolve(*EndpointId::parse(id));
    return at ? format_udp_address(*at) : "";
  };
  EXPECT_EQ(text(a), "127.0.0.1:4000");
  EXPECT_EQ(text(b), "[::1]:5000");
  EXPECT_FALSE((*t)->resolve(SecretKey::generate().public_id()));

  std::string upper = a;
  for (auto& c : upper) c = static_cast<char>(std::toupper(c));
  struct Case {
    const char* name;
    std::string text;
  } bad[] = {
      {"no at", a + "127.0.0.1:4000"},
      {"upper-case hex", upper + "@127.0.0.1:4000"},
      {"base32 id", SecretKey::generate().public_id().to_base32() + "@127.0.0.1:4000"},
      {"no port", a + "@127.0.0.1"},
      {"port too large", a + "@127.0.0.1:70000"},
      {"not an address", a + "@example.org:4000"},
      {"v6 without brackets", a + "@::1:4000"},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.name);
    auto r = StaticLookup::parse(c.text);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().to_string().find("invalid peer entry"), std::string::npos);
  }
}

TEST(BindOptions, TakeTheAddressText) {
  auto o = parse_bind_options("");
  ASSERT_TRUE(o);
  EXPECT_EQ(o->bind_address, "0.0.0.0:0");
  // A vanished peer shows within 3 s; a healthy idle one sends twice within that.
  EXPECT_LE(o->dead_after, std::chrono::milliseconds(3000));
  // With dead_after at 3,000 ms, keep_alive may be at most 1,500 ms.
  EXPECT_LE(o->keep_alive * 2, o->dead_after);
  EXPECT_EQ(parse_bind_options("127.0.0.1:7777")->bind_address, "127.0.0.1:7777");
  EXPECT_FALSE(parse_bind_options("127.0.0.1"));
}

}  // namespace
}  // namespace corvane::p2p
