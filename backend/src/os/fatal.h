// A failed internal check: the message goes to standard error and the process ends at once,
// without unwinding.
#pragma once

#include <string_view>

namespace corvane::os {

[[noreturn]] void fatal(std::string_view message);

}  // namespace corvane::os
