#include "main/data_dir.h"

#include <fstream>
#include <system_error>

#include "main/data_dir_fallback.h"

namespace corvane {

namespace fs = std::filesystem;

namespace {

// Creating the folder is not proof enough: a read-only medium or a folder
// owned by someone else fails only at the first write.
bool usable_next_to_executable(const fs::path& candidate) {
  std::error_code ec;
  fs::create_directories(candidate, ec);
  if (ec || !fs::is_directory(candidate, ec)) return false;
  const fs::path probe = candidate / ".probe";
  bool written;
  {
    std::ofstream out(probe, std::ios::binary | std::ios::trunc);
    written = out.is_open() && out.flush().good();
  }
  fs::remove(probe, ec);
  return written;
}

}  // namespace

fs::path choose_data_dir(const std::optional<fs::path>& executable, const EnvReader& env) {
  if (executable && executable->has_parent_path()) {
    fs::path candidate = executable->parent_path() / "Corvane-Daten";
    if (usable_next_to_executable(candidate)) return candidate;
  }
  return fallback_data_dir(env);
}

fs::path choose_data_dir() {
  return choose_data_dir(executable_path(), read_env);
}

}  // namespace corvane
