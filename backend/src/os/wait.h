// Waiting on kernel objects: HANDLEs on Windows, file descriptors on POSIX, both carried as a
// pointer-sized value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/error.h"

namespace corvane::os {

using WaitHandle = std::intptr_t;

// Waits without a time limit until one of the handles is signalled and answers its index; when
// several are, the lowest. An `Event` that the wait reports is reset by it (auto-reset).
Result<std::size_t> wait_any(std::span<const WaitHandle> handles);

}  // namespace corvane::os
