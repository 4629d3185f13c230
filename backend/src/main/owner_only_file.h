// Files that may hold the secret key: readable and writable by their owner alone.
#pragma once

#include <filesystem>
#include <string>

#include "base/error.h"

namespace corvane {

// Creates or replaces `path` with `bytes`. The file is its owner's alone from its creation on,
// never readable by others in between; an older file of wider access is narrowed too.
Result<void> write_owner_only(const std::filesystem::path& path, const std::string& bytes);

// Narrows an existing file to its owner alone; a failure leaves it as it was.
void restrict_to_owner(const std::filesystem::path& path);

}  // namespace corvane
