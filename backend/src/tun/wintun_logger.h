// The adapter library's messages in our log, target "wintun". Registered once per process: adapter
// creation and purge share the flag.
#pragma once

#include <cstdint>

#include "tun/wintun_library.h"

namespace corvane {

// The callback handed to WintunSetLogger.
void wintun_log_callback(int level, std::uint64_t timestamp, const char16_t* message);

// Registers the callback unless some caller of this process did already (compare-and-swap on the
// process-wide flag).
void register_wintun_logger_once(const WintunLibrary& library);

}  // namespace corvane
