// The data folder when the executable's own folder cannot take it, in the system's own form.
#pragma once

#include <filesystem>

#include "main/data_dir.h"

namespace corvane {

// "Corvane" under the user's data base folder; created when possible, returned either way.
std::filesystem::path fallback_data_dir(const EnvReader& env);

}  // namespace corvane
