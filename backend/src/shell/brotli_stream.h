// One-shot decoding of a whole Brotli stream (RFC 7932).
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "base/error.h"

namespace corvane::shell {

Result<std::string> brotli_decompress(std::span<const std::uint8_t> stream);

}  // namespace corvane::shell
