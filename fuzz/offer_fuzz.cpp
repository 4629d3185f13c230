// Offers from the address lookup. Byte 0 picks the form: odd, the input is a sealed value as it
// comes from the lookup; even, the rest is an offer body that a known sender signs and seals to
// us, so the reader behind the cryptography is reached. An opened offer's time stamp is in range.
#include <sodium.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "base/endpoint_id.h"
#include "p2p/rendezvous/offer.h"

namespace {

using namespace corvane;

struct Keys {
  SecretKey sender = SecretKey::generate();
  SecretKey receiver = SecretKey::generate();
};

const Keys& keys() {
  static const Keys k = [] {
    if (sodium_init() < 0) std::abort();
    return Keys{};
  }();
  return k;
}

// What seal_offer makes of a body: the sender's signature before it, sealed to the receiver.
std::vector<std::uint8_t> seal_body(std::span<const std::uint8_t> body) {
  std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> pk{};
  std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> sk{};
  crypto_sign_seed_keypair(pk.data(), sk.data(), keys().sender.seed().data());
  std::vector<std::uint8_t> signed_msg(crypto_sign_BYTES + body.size());
  crypto_sign_detached(signed_msg.data(), nullptr, body.data(), body.size(), sk.data());
  if (!body.empty()) std::memcpy(signed_msg.data() + crypto_sign_BYTES, body.data(), body.size());
  std::array<std::uint8_t, crypto_box_PUBLICKEYBYTES> to{};
  if (crypto_sign_ed25519_pk_to_curve25519(to.data(), keys().receiver.public_id().bytes.data()))
    std::abort();
  std::vector<std::uint8_t> sealed(signed_msg.size() + crypto_box_SEALBYTES);
  crypto_box_seal(sealed.data(), signed_msg.data(), signed_msg.size(), to.data());
  return sealed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::span<const std::uint8_t> in(data + 1, size - 1);
  // A signed body names the known sender at offset 5 and us at 37, or it is refused before its
  // last fields are read.
  std::vector<std::uint8_t> body(in.begin(), in.end());
  if (body.size() >= 69) {
    std::memcpy(body.data() + 5, keys().sender.public_id().bytes.data(), 32);
    std::memcpy(body.data() + 37, keys().receiver.public_id().bytes.data(), 32);
  }
  const std::vector<std::uint8_t> sealed = (data[0] & 1) ? body : seal_body(body);
  auto o = p2p::open_offer(sealed, keys().receiver);
  if (o && (o->unix_ms < 0 || o->unix_ms > p2p::kMaxOfferUnixMs)) std::abort();
  return 0;
}
