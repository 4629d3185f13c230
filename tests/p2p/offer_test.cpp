/*
 * Seals offers with one key and opens them with another, to hold open_offer to what it must
 * refuse. An offer has to fail for the wrong receiver, a signature that is not the named sender's,
 * a target other than the opener, altered or cut bytes, and a time stamp out of range. The tests
 * start from one sample and change one thing at a time.
 */
#include "p2p/rendezvous/offer.h"

#include <gtest/gtest.h>

namespace corvane::p2p {
namespace {

// Apart from the ids the fields are fixed, so a second call with the same keys gives the values to
// compare with.
Offer sample(const SecretKey& from, const SecretKey& to) {
  Offer o;
  o.kind = OfferKind::answer;
  o.from = from.public_id();
  o.to = to.public_id();
  o.nonce.fill(7);
  o.unix_ms = 1'800'000'000'123;
  o.ice = "v=0\r\na=ice-ufrag:abcd\r\n";
  return o;
}

TEST(Offer, OnlyTheReceiverOpensWhatTheSenderSigned) {
  SecretKey a = SecretKey::generate(), b = SecretKey::generate(), c = SecretKey::generate();
  auto sealed = seal_offer(sample(a, b), a);
  auto opened = open_offer(sealed, b);
  ASSERT_TRUE(opened) << opened.error().to_string();
  EXPECT_EQ(opened->kind, OfferKind::answer);
  EXPECT_EQ(opened->from, a.public_id());
  EXPECT_EQ(opened->nonce, sample(a, b).nonce);
  EXPECT_EQ(opened->unix_ms, 1'800'000'000'123);
  EXPECT_EQ(opened->ice, sample(a, b).ice);

  EXPECT_FALSE(open_offer(sealed, c)) << "sealed to b";
  // c claims to be a: the signature is c's, the named sender a.
  EXPECT_FALSE(open_offer(seal_offer(sample(a, b), c), b));
  // Sealed to b but naming c as the target: a replay to another endpoint.
  Offer to_c = sample(a, c);
  auto misdirected = seal_offer(to_c, a);
  EXPECT_FALSE(open_offer(misdirected, b));
  // Flips one bit in the first, middle and last byte, each in a fresh copy.
  for (std::size_t i : {std::size_t{0}, sealed.size() / 2, sealed.size() - 1}) {
    auto bad = sealed;
    bad[i] ^= 1;
    EXPECT_FALSE(open_offer(bad, b)) << "byte " << i;
  }
  EXPECT_FALSE(open_offer(std::span(sealed).first(20), b));
}

TEST(Offer, TimeStampsOutsideTheCalendarAreRefused) {
  SecretKey a = SecretKey::generate(), b = SecretKey::generate();
  struct Case {
    std::int64_t unix_ms;
    bool opens;
  };
  const Case cases[] = {
      {INT64_MIN, false},
      {-1, false},
      {0, true},
      {1'800'000'000'123, true},
      {kMaxOfferUnixMs, true},
      {kMaxOfferUnixMs + 1, false},
      {INT64_MAX, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.unix_ms);
    Offer o = sample(a, b);
    o.unix_ms = c.unix_ms;
    auto opened = open_offer(seal_offer(o, a), b);
    ASSERT_EQ(opened.has_value(), c.opens);
    if (opened) {
      EXPECT_EQ(opened->unix_ms, c.unix_ms);
    } else {
      // The exact text shows that the time stamp caused the refusal, not the seal or the
      // signature.
      EXPECT_EQ(opened.error().to_string(), "an offer with an impossible time stamp");
    }
  }
}

}  // namespace
}  // namespace corvane::p2p
