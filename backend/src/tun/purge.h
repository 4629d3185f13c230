// Removing every change the program made to the system.
#pragma once

#include <filesystem>

#include "base/error.h"

namespace corvane {

// In order: the firewall rule, the network-list entries (where the system keeps them), then through
// the library a leftover adapter "Corvane" and the driver, then the library file. Only placing or
// loading the library can fail it; by then the rule and the entries are gone already.
Result<void> purge_system_changes(const std::filesystem::path& data_dir);

}  // namespace corvane
