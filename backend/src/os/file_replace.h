// Replacing a file's whole content in one step.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "base/error.h"

namespace corvane::os {

// Writes the bytes to a new file beside `path` and moves it over `path`. A reader, or a process
// that has the old file mapped (a loaded library), keeps seeing the old content until it opens the
// path again; nobody sees a half-written file. The error is the system's.
Result<void> replace_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

}  // namespace corvane::os
