// IPv4 addresses as the node and the adapter use them.
#pragma once

#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

// An IPv4 address held as one integer, so the defaulted comparison orders addresses numerically,
// with the leftmost octet weighing most.
struct Ipv4 {
  std::uint32_t value = 0;  // host byte order: 10.77.0.1 is 0x0A4D0001

  constexpr Ipv4() = default;
  constexpr explicit Ipv4(std::uint32_t v) : value(v) {}
  constexpr Ipv4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d)
      : value(std::uint32_t(a) << 24 | std::uint32_t(b) << 16 | std::uint32_t(c) << 8 | d) {}

  auto operator<=>(const Ipv4&) const = default;

  constexpr std::uint8_t octet(int i) const { return std::uint8_t(value >> (24 - 8 * i)); }

  // Dotted text, "10.77.0.1".
  std::string to_string() const {
    std::string s;
    for (int i = 0; i < 4; ++i) {
      if (i) s += '.';
      s += std::to_string(octet(i));
    }
    return s;
  }

  // Exactly four decimal octets of 0..255, no leading zeros, nothing else.
  static std::optional<Ipv4> parse(std::string_view text) {
    std::uint32_t v = 0;
    std::size_t i = 0;
    for (int part = 0; part < 4; ++part) {
      if (part) {
        if (i >= text.size() || text[i] != '.') return std::nullopt;
        ++i;
      }
      std::size_t start = i;
      unsigned n = 0;
      // Stopping after three digits keeps n at 999 or less. A fourth digit stays unread and fails
      // where a dot or the end of the text is expected.
      while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - start < 3) {
        n = n * 10 + unsigned(text[i] - '0');
        ++i;
      }
      std::size_t len = i - start;
      // A single 0 passes, while 01 and 00 are refused.
      if (len == 0 || n > 255 || (len > 1 && text[start] == '0')) return std::nullopt;
      v = v << 8 | n;
    }
    if (i != text.size()) return std::nullopt;
    return Ipv4(v);
  }
};

}  // namespace corvane

template <>
struct std::hash<corvane::Ipv4> {
  std::size_t operator()(const corvane::Ipv4& a) const noexcept {
    return std::hash<std::uint32_t>{}(a.value);
  }
};
