/*
 * Packs an offer into a signed, encrypted message and unpacks it again. seal_offer() serializes
 * the offer, signs those bytes with the sender's Ed25519 key, puts the signature in front and
 * encrypts the whole to the recipient's key, converted to Curve25519. open_offer() undoes this in
 * reverse and returns an offer only after each check has passed. body_of() and open_offer() must
 * agree on field order and widths.
 */
#include "p2p/rendezvous/offer.h"

#include <sodium.h>

#include <cstring>

namespace corvane::p2p {
namespace {

constexpr std::array<std::uint8_t, 4> kMagic{'c', 'v', 'o', '2'};
// Size of the fixed fields, in order: magic, kind, from, to, nonce, session, time, ICE length; 111
// bytes. It changes along with body_of() and the reads in open_offer().
constexpr std::size_t kHeader = 4 + 1 + 32 + 32 + 16 + 16 + 8 + 2;

struct KeyPair {
  std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> pk{};
  std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> sk{};
  explicit KeyPair(const SecretKey& k) {
    crypto_sign_seed_keypair(pk.data(), sk.data(), k.seed().data());
  }
  // Wipes the secret key on every way out of the scope, early error returns included; copying is
  // deleted so that no second copy is left behind.
  ~KeyPair() { sodium_memzero(sk.data(), sk.size()); }
  KeyPair(const KeyPair&) = delete;
  KeyPair& operator=(const KeyPair&) = delete;
};

std::vector<std::uint8_t> body_of(const Offer& o) {
  std::vector<std::uint8_t> b;
  b.reserve(kHeader + o.ice.size());
  b.insert(b.end(), kMagic.begin(), kMagic.end());
  b.push_back(static_cast<std::uint8_t>(o.kind));
  b.insert(b.end(), o.from.bytes.begin(), o.from.bytes.end());
  b.insert(b.end(), o.to.bytes.begin(), o.to.bytes.end());
  b.insert(b.end(), o.nonce.begin(), o.nonce.end());
  b.insert(b.end(), o.session.begin(), o.session.end());
  auto t = static_cast<std::uint64_t>(o.unix_ms);
  // Integers go out with the high byte first, whatever the host's byte order. An ICE length of 300
  // becomes the bytes 1 and 44.
  for (int i = 7; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(t >> (8 * i)));
  auto n = static_cast<std::uint16_t>(o.ice.size());
  b.push_back(static_cast<std::uint8_t>(n >> 8));
  b.push_back(static_cast<std::uint8_t>(n));
  b.insert(b.end(), o.ice.begin(), o.ice.end());
  return b;
}

}  // namespace

// Returns an empty vector if the recipient's id is not a usable public key or sealing fails, so
// callers must check for that.
std::vector<std::uint8_t> seal_offer(const Offer& o, const SecretKey& sender) {
  KeyPair kp(sender);
  auto body = body_of(o);
  std::vector<std::uint8_t> signed_msg(crypto_sign_BYTES + body.size());
  crypto_sign_detached(signed_msg.data(), nullptr, body.data(), body.size(), kp.sk.data());
  std::memcpy(signed_msg.data() + crypto_sign_BYTES, body.data(), body.size());
  std::array<std::uint8_t, crypto_box_PUBLICKEYBYTES> to_pk{};
  std::vector<std::uint8_t> sealed(signed_msg.size() + crypto_box_SEALBYTES);
  if (crypto_sign_ed25519_pk_to_curve25519(to_pk.data(), o.to.bytes.data()) != 0 ||
      crypto_box_seal(sealed.data(), signed_msg.data(), signed_msg.size(), to_pk.data()) != 0) {
    return {};
  }
  return sealed;
}

Result<Offer> open_offer(std::span<const std::uint8_t> sealed, const SecretKey& receiver) {
  // This bound comes first because the fixed-offset reads below rely on it: a message that passes
  // holds a signature and a full header.
  if (sealed.size() < crypto_box_SEALBYTES + crypto_sign_BYTES + kHeader ||
      sealed.size() > crypto_box_SEALBYTES + crypto_sign_BYTES + kHeader + kMaxOfferIce) {
    return fail("an offer of impossible size");
  }
  KeyPair kp(receiver);
  std::array<std::uint8_t, crypto_box_PUBLICKEYBYTES> pk{};
  std::array<std::uint8_t, crypto_box_SECRETKEYBYTES> sk{};
  if (crypto_sign_ed25519_pk_to_curve25519(pk.data(), kp.pk.data()) != 0 ||
      crypto_sign_ed25519_sk_to_curve25519(sk.data(), kp.sk.data()) != 0) {
    return fail("converting our key failed");
  }
  std::vector<std::uint8_t> msg(sealed.size() - crypto_box_SEALBYTES);
  int rv = crypto_box_seal_open(msg.data(), sealed.data(), sealed.size(), pk.data(), sk.data());
  // Wiped before the result is checked, so the failure path clears it too.
  sodium_memzero(sk.data(), sk.size());
  if (rv != 0) return fail("an offer not sealed to us");
  const std::uint8_t* sig = msg.data();
  std::span<const std::uint8_t> body(msg.data() + crypto_sign_BYTES,
                                     msg.size() - crypto_sign_BYTES);
  if (!std::equal(kMagic.begin(), kMagic.end(), body.begin())) return fail("not an offer");
  Offer o;
  std::size_t at = 4;
  std::uint8_t kind = body[at++];
  if (kind < 1 || kind > 4) return fail("an offer of unknown kind");
  o.kind = static_cast<OfferKind>(kind);
  std::memcpy(o.from.bytes.data(), &body[at], 32);
  at += 32;
  std::memcpy(o.to.bytes.data(), &body[at], 32);
  at += 32;
  std::memcpy(o.nonce.data(), &body[at], 16);
  at += 16;
  std::memcpy(o.session.data(), &body[at], 16);
  at += 16;
  std::uint64_t t = 0;
  for (int i = 0; i < 8; ++i) t = (t << 8) | body[at++];
  // Compared while still unsigned: a value with the top bit set would turn negative after the cast
  // and pass under the limit.
  if (t > std::uint64_t(kMaxOfferUnixMs)) return fail("an offer with an impossible time stamp");
  o.unix_ms = static_cast<std::int64_t>(t);
  std::size_t n = (std::size_t{body[at]} << 8) | body[at + 1];
  at += 2;
  if (at + n != body.size()) return fail("an offer of inconsistent length");
  // The recipient is part of the signed bytes, so an offer that its recipient seals again for
  // someone else is refused there.
  if (o.to != receiver.public_id()) return fail("an offer for another endpoint");
  // Verified with the key named in the offer itself. This shows that the holder of `from` signed
  // it, not that `from` is a peer we want; that, and whether the time or nonce is acceptable, is
  // left to the caller.
  if (crypto_sign_verify_detached(sig, body.data(), body.size(), o.from.bytes.data()) != 0) {
    return fail("an offer whose signature does not verify");
  }
  o.ice.assign(reinterpret_cast<const char*>(&body[at]), n);
  return o;
}

}  // namespace corvane::p2p
