// Reading and writing header fields in network byte order, wherever they sit in a frame.
#pragma once

#include <cstdint>

namespace corvane::tunlib {

inline std::uint16_t read16(const std::uint8_t* p) {
  return std::uint16_t(p[0] << 8 | p[1]);
}
inline void write16(std::uint8_t* p, std::uint16_t v) {
  p[0] = std::uint8_t(v >> 8);
  p[1] = std::uint8_t(v);
}
inline std::uint32_t read32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}
inline void write32(std::uint8_t* p, std::uint32_t v) {
  write16(p, std::uint16_t(v >> 16));
  write16(p + 2, std::uint16_t(v));
}

}  // namespace corvane::tunlib
