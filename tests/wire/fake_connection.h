// A connection stand-in that records every datagram handed to it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/error.h"

namespace corvane::wire::testing {

struct FakeConnection {
  // Empty by default, so a test that needs a size limit must set it first.
  std::optional<std::size_t> max;
  std::vector<std::vector<std::uint8_t>> sent;
  bool fail_sends = false;

  std::optional<std::size_t> max_datagram_size() const { return max; }
  Result<void> send_datagram(std::span<const std::uint8_t> d) {
    // Recorded before the failure check, so `sent` also holds datagrams that were refused.
    sent.emplace_back(d.begin(), d.end());
    if (fail_sends) return fail("datagram queue full");
    return {};
  }
  Result<void> send_datagram(std::span<const std::uint8_t> head,
                             std::span<const std::uint8_t> body) {
    std::vector<std::uint8_t> d(head.begin(), head.end());
    d.insert(d.end(), body.begin(), body.end());
    // Going through the other overload gives one joined entry per call and applies `fail_sends`
    // here too.
    return send_datagram(d);
  }
};

inline std::vector<std::uint8_t> bytes(std::size_t n, std::uint8_t seed = 0) {
  std::vector<std::uint8_t> v(n);
  // Wraps modulo 256: bytes(4, 250) is 250, 1, 8, 15. As 7 is odd, values repeat only after 256
  // bytes, which exposes misplaced pieces.
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(seed + i * 7);
  return v;
}

}  // namespace corvane::wire::testing
