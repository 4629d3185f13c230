// The settings file "corvane.json" in the data folder.
#pragma once

#include <filesystem>

#include "main/config.h"

namespace corvane {

// Never fails: a missing file gives the default record. A file that exists but
// cannot be read or is not valid gives the default record too, and is first
// renamed aside ("corvane.json.ungueltig-<time>") with a warning, so that the
// next save does not destroy its content.
Config load_config(const std::filesystem::path& data_dir);

// Writes "corvane.json.tmp" readable by its owner only, then renames it over
// "corvane.json". A failure is logged as a warning; nothing is retried. The
// caller holds the settings mutex.
void save_config(const std::filesystem::path& data_dir, const Config& config);

}  // namespace corvane
