/*
 * Keeps the key in the settings as the hex text of its 32-byte seed. Loading decodes that text
 * and, if this fails, generates a key and saves it, all under one lock so that two callers cannot
 * end up with different keys.
 */
#include "main/secret_key.h"

#include <mutex>

#include "main/app.h"
#include "main/settings_file.h"

namespace corvane {

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string to_hex(const std::array<std::uint8_t, 32>& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string s;
  s.reserve(64);
  for (std::uint8_t b : bytes) {
    s += kDigits[b >> 4];
    s += kDigits[b & 15];
  }
  return s;
}

}  // namespace

std::optional<SecretKey> decode_secret_key(std::string_view hex) {
  if (hex.size() != 64) return std::nullopt;
  std::array<std::uint8_t, 32> seed{};
  for (std::size_t i = 0; i < 32; ++i) {
    int hi = hex_digit(hex[2 * i]), lo = hex_digit(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // The first digit is the high half: "a5" gives 10 << 4 | 5 = 165.
    seed[i] = std::uint8_t(hi << 4 | lo);
  }
  return SecretKey(seed);
}

SecretKey load_or_create_secret_key(App& app) {
  std::lock_guard lock(app.config_mu);
  if (auto key = decode_secret_key(app.config.secret_key)) return *key;
  SecretKey key = SecretKey::generate();
  app.config.secret_key = to_hex(key.seed());
  save_config(app.data_dir, app.config);
  return key;
}

}  // namespace corvane
