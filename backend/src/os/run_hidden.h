// Runs a system tool and turns a non-zero exit into "{program} meldet: {what it said}",
// see tool_message().
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace corvane::os {

Result<void> run_hidden(std::string_view program, std::span<const std::string> args);

}  // namespace corvane::os
