/*
 * Converts endpoint ids between raw bytes and their two text spellings, and derives them from
 * secret seeds. Parsing picks the decoder by length, then has libsodium check the decoded bytes
 * before the id is returned. Parsing, key generation and key derivation share one initialisation
 * check, which aborts the process on failure.
 */
#include "base/endpoint_id.h"

#include <sodium.h>

#include <cstdio>
#include <cstdlib>

namespace corvane {
namespace {

constexpr char kHex[] = "0123456789abcdef";
constexpr char kBase32[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

void ensure_sodium() {
  // The static local runs sodium_init once, even when threads race to be first. It returns 1 when
  // the library was already initialised, so only negative results are failures.
  static const bool ok = sodium_init() >= 0;
  if (!ok) {
    std::fputs("libsodium could not be initialised\n", stderr);
    std::abort();
  }
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;  // upper-case hex is not an accepted spelling
}

int base32_value(char c) {
  if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= '2' && c <= '7') return c - '2' + 26;
  return -1;
}

Result<EndpointId> from_hex(std::string_view text) {
  EndpointId id;
  for (std::size_t i = 0; i < id.bytes.size(); ++i) {
    // The indexing relies on parse() calling this with exactly 64 characters.
    int hi = hex_value(text[2 * i]), lo = hex_value(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return fail("invalid hexadecimal endpoint id");
    id.bytes[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return id;
}

Result<EndpointId> from_base32(std::string_view text) {
  // 32 bytes are 256 bits: 52 characters of 5 bits, the last 4 bits zero.
  if (text.size() != 52) return fail("invalid endpoint id: wrong length");
  EndpointId id;
  std::uint32_t acc = 0;
  int bits = 0;
  std::size_t out = 0;
  for (char c : text) {
    int v = base32_value(c);
    if (v < 0) return fail("invalid endpoint id: not base32");
    acc = (acc << 5) | static_cast<std::uint32_t>(v);
    bits += 5;
    // At most 7 bits wait in acc before each character, so one step completes at most one byte:
    // two characters give 10 bits, one byte and 2 bits left. 52 characters give 260 bits, so
    // exactly 32 bytes are written and 4 bits remain.
    if (bits >= 8) {
      bits -= 8;
      id.bytes[out++] = static_cast<std::uint8_t>(acc >> bits);
      acc &= (1u << bits) - 1;
    }
  }
  // Without this check, several last characters would decode to the same id.
  if (acc != 0) return fail("invalid endpoint id: trailing bits set");
  return id;
}

}  // namespace

std::string EndpointId::to_hex() const {
  std::string s;
  s.reserve(64);
  for (auto b : bytes) {
    s += kHex[b >> 4];
    s += kHex[b & 15];
  }
  return s;
}

std::string EndpointId::to_base32() const {
  std::string s;
  s.reserve(52);
  std::uint32_t acc = 0;
  int bits = 0;
  for (auto b : bytes) {
    acc = (acc << 8) | b;
    bits += 8;
    while (bits >= 5) {
      bits -= 5;
      s += kBase32[(acc >> bits) & 31];
    }
    acc &= (1u << bits) - 1;
  }
  // 256 bits fill 51 characters and leave one bit, which is shifted up by 4, so the last character
  // is A (0) or Q (16).
  if (bits > 0) s += kBase32[(acc << (5 - bits)) & 31];
  return s;
}

Result<EndpointId> EndpointId::parse(std::string_view text) {
  auto id = text.size() == 64 ? from_hex(text) : from_base32(text);
  if (!id) return id;
  ensure_sodium();
  if (crypto_core_ed25519_is_valid_point(id->bytes.data()) != 1)
    return fail("invalid endpoint id: not an Ed25519 public key");
  return id;
}

SecretKey::~SecretKey() {
  sodium_memzero(seed_.data(), seed_.size());
}

SecretKey SecretKey::generate() {
  ensure_sodium();
  SecretKey k;
  randombytes_buf(k.seed_.data(), k.seed_.size());
  return k;
}

EndpointId SecretKey::public_id() const {
  ensure_sodium();
  EndpointId id;
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  crypto_sign_seed_keypair(id.bytes.data(), sk, seed_.data());
  // The expanded secret key contains the seed, so the stack copy is wiped before returning.
  sodium_memzero(sk, sizeof sk);
  return id;
}

}  // namespace corvane
