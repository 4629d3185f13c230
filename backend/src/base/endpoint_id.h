// The endpoint id: the 32-byte Ed25519 public key of an installation.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace corvane {

struct EndpointId {
  std::array<std::uint8_t, 32> bytes{};

  // Byte-wise order: the mesh's dialling rule compares ids this way.
  auto operator<=>(const EndpointId&) const = default;

  // 64 lower-case hexadecimal characters.
  std::string to_hex() const;
  // 52 upper-case characters of unpadded RFC 4648 base32.
  std::string to_base32() const;

  // 64 characters: lower-case hex only; anything else: base32 without padding,
  // ASCII letters in any case, zero trailing bits. The bytes must be a valid
  // Ed25519 public key.
  static Result<EndpointId> parse(std::string_view text);
};

// The 32-byte Ed25519 seed from which an endpoint's key pair derives. Wiped on destruction.
class SecretKey {
 public:
  SecretKey() = default;
  explicit SecretKey(const std::array<std::uint8_t, 32>& seed) : seed_(seed) {}
  SecretKey(const SecretKey&) = default;
  SecretKey& operator=(const SecretKey&) = default;
  ~SecretKey();

  static SecretKey generate();
  const std::array<std::uint8_t, 32>& seed() const { return seed_; }
  EndpointId public_id() const;

 private:
  std::array<std::uint8_t, 32> seed_{};
};

}  // namespace corvane

template <>
struct std::hash<corvane::EndpointId> {
  std::size_t operator()(const corvane::EndpointId& id) const noexcept {
    std::size_t h;
    static_assert(sizeof h <= sizeof id.bytes);
    __builtin_memcpy(&h, id.bytes.data(), sizeof h);  // keys are uniformly random
    return h;
  }
};
