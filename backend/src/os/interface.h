// Network interfaces by name (alias), locally unique id (LUID) and index. POSIX has no LUIDs; there
// the interface index serves as one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace corvane::os {

// The system's error when no interface has that alias.
Result<std::uint64_t> interface_luid_from_alias(std::string_view alias);
Result<std::uint32_t> interface_index_from_luid(std::uint64_t luid);
// The current name of the interface with that index.
Result<std::string> interface_alias_from_index(std::uint32_t index);

}  // namespace corvane::os
