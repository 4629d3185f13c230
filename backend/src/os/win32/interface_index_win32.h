// Interface alias -> LUID -> index through the IP Helper functions.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/error.h"

namespace corvane::win32 {

struct InterfaceId {
  std::uint64_t luid = 0;
  std::uint32_t index = 0;
};

// ConvertInterfaceAliasToLuid, then ConvertInterfaceLuidToIndex; a non-zero result of either is
// the system's error for that code.
Result<InterfaceId> interface_by_alias(std::string_view alias);

}  // namespace corvane::win32
