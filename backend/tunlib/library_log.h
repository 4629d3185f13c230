// Messages of the adapter library, handed to the callback that the program registers.
#pragma once

#include <string_view>

#include "tun/wintun_abi.h"

namespace corvane::tunlib {

enum class Level { info = 0, warning = 1, error = 2 };

void set_logger(WintunLoggerCallback callback);
// Leaves the thread's last error (errno) as it found it.
void log(Level level, std::string_view message);

}  // namespace corvane::tunlib
