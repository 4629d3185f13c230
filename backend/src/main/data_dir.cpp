#include "main/data_dir.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <system_error>

namespace corvane {

namespace fs = std::filesystem;

std::optional<std::string> read_env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

std::optional<fs::path> executable_path() {
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  if (ec || p.empty()) return std::nullopt;
  return p;
}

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

// XDG rules: an empty or relative XDG_DATA_HOME counts as unset.
fs::path base_folder(const EnvReader& env) {
  if (auto xdg = env("XDG_DATA_HOME"); xdg && !xdg->empty() && fs::path(*xdg).is_absolute())
    return fs::path(*xdg);
  if (auto home = env("HOME"); home && !home->empty()) return fs::path(*home) / ".local" / "share";
  std::error_code ec;
  fs::path tmp = fs::temp_directory_path(ec);
  return ec ? fs::path("/tmp") : tmp;
}

}  // namespace

fs::path choose_data_dir(const std::optional<fs::path>& executable, const EnvReader& env) {
  if (executable && executable->has_parent_path()) {
    fs::path candidate = executable->parent_path() / "Corvane-Daten";
    if (usable_next_to_executable(candidate)) return candidate;
  }
  fs::path dir = base_folder(env) / "Corvane";
  std::error_code ec;
  fs::create_directories(dir, ec);
  return dir;
}

fs::path choose_data_dir() {
  return choose_data_dir(executable_path(), read_env);
}

}  // namespace corvane
