/*
 * Checks that Ipv4 converts between octets, a 32-bit value and strict dotted text, and that it
 * orders addresses by number.
 */
#include "base/ipv4.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(Ipv4, DottedTextBothWays) {
  const Ipv4 host(10, 77, 0, 1);
  // The first octet is the top byte: 10 is 0x0A and 77 is 0x4D.
  EXPECT_EQ(host.value, 0x0A4D0001u);
  EXPECT_EQ(host.octet(0), 10);
  EXPECT_EQ(host.octet(3), 1);
  EXPECT_EQ(host.to_string(), "10.77.0.1");
  for (const char* text : {"0.0.0.0", "10.77.0.254", "255.255.255.255", "1.22.103.9"}) {
    auto a = Ipv4::parse(text);
    ASSERT_TRUE(a) << text;
    EXPECT_EQ(a->to_string(), text);
  }
  // A leading zero, as in 01, is refused as well, not read as 1.
  for (const char* text : {"", "10.77.0", "10.77.0.1.", "10.77.0.01", "10.77.0.256", "1000.0.0.1",
                           "10.77.0.-1", "10,77,0,1", "10.77.0.1\n", "a.b.c.d"}) {
    EXPECT_FALSE(Ipv4::parse(text)) << text;
  }
  EXPECT_LT(Ipv4(10, 77, 0, 9), Ipv4(10, 77, 0, 10));  // numeric, not textual, order
}

}  // namespace
}  // namespace corvane
