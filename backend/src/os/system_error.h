// The operating system's error codes: errno on POSIX, GetLastError on Windows.
#pragma once

#include <cstdint>

#include "base/error.h"

namespace corvane::os {

using ErrorCode = std::uint32_t;

// The calling thread's last error.
ErrorCode last_error();

// The system's message for the code followed by " (os error N)".
Error system_error(ErrorCode code);

// The system refused for lack of rights (no administrator, no CAP_NET_ADMIN).
bool is_access_denied(ErrorCode code);

}  // namespace corvane::os
