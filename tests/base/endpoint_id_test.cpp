/*
 * Checks the two text forms of an endpoint id, hex and base32, and the link between a secret key's
 * seed and its public id. Fresh random keys serve for the round trips, while fixed byte patterns
 * pin the exact base32 output. Parsing has to accept one canonical spelling of the bits, apart
 * from letter case in base32.
 */
#include "base/endpoint_id.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

namespace corvane {
namespace {

std::string upper(std::string s) {
  // Taken as unsigned char because toupper is undefined for negative values other than EOF.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
  return s;
}
std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

TEST(EndpointId, WritesAndReadsBothForms) {
  const EndpointId id = SecretKey::generate().public_id();
  const std::string hex = id.to_hex();
  const std::string b32 = id.to_base32();
  ASSERT_EQ(hex.size(), 64u);
  // 32 bytes are 256 bits; at five bits a character that makes 51 full characters and one for the
  // last bit.
  ASSERT_EQ(b32.size(), 52u);
  // The last character holds one data bit above four zero bits, so its value is 0 (A) or 16 (Q).
  EXPECT_TRUE(b32.back() == 'A' || b32.back() == 'Q');
  EXPECT_EQ(hex, lower(hex));

  struct Case {
    const char* name;
    std::string text;
    bool ok;
  };
  std::string b32_bad_tail = b32;
  // A (0) becomes B (1) and Q (16) becomes R (17), so the data bit stays the same and only the
  // spare bits make the text invalid.
  b32_bad_tail.back() = b32.back() == 'A' ? 'B' : 'R';  // sets one of the four unused bits
  const Case cases[] = {
      {"hex", hex, true},
      {"upper-case hex", upper(hex), false},
      {"base32", b32, true},
      {"base32 lower case", lower(b32), true},
      {"base32 mixed case", lower(b32.substr(0, 20)) + b32.substr(20), true},
      {"base32 with trailing bits set", b32_bad_tail, false},
      {"base32 one character short", b32.substr(0, 51), false},
      {"base32 with padding", b32 + "====", false},
      {"base32 with digit 1", "1" + b32.substr(1), false},
      {"hex of 63 characters", hex.substr(0, 63), false},
      {"empty", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = EndpointId::parse(c.text);
    ASSERT_EQ(r.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(*r, id);
    }
  }
}

TEST(EndpointId, RefusesBytesThatAreNoPublicKey) {
  const EndpointId zero;  // a point of small order
  EXPECT_FALSE(EndpointId::parse(zero.to_hex()));
  EXPECT_FALSE(EndpointId::parse(zero.to_base32()));
}

TEST(EndpointId, KnownBase32Encoding) {
  EndpointId id;
  id.bytes.fill(0xFF);
  // 51 groups of 11111 give 7, and the last bit padded to 10000 gives Q.
  EXPECT_EQ(id.to_base32(), std::string(51, '7') + "Q");
  EndpointId seq;
  // Bytes that all differ expose a swapped byte order, which the uniform pattern above cannot.
  for (int i = 0; i < 32; ++i) seq.bytes[i] = static_cast<std::uint8_t>(i);
  EXPECT_EQ(seq.to_base32(), "AAAQEAYEAUDAOCAJBIFQYDIOB4IBCEQTCQKRMFYYDENBWHA5DYPQ");
  EXPECT_EQ(seq.to_hex(), "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
}

TEST(SecretKey, SameSeedSameId) {
  const SecretKey a = SecretKey::generate();
  const SecretKey b(a.seed());
  EXPECT_EQ(a.public_id(), b.public_id());
  EXPECT_NE(a.public_id(), SecretKey::generate().public_id());
}

}  // namespace
}  // namespace corvane
