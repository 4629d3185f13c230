#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "main/data_dir.h"
#include "main/data_dir_fallback.h"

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

// XDG rules: an empty or relative XDG_DATA_HOME counts as unset.
std::optional<fs::path> user_base_folder(const EnvReader& env) {
  if (auto xdg = env("XDG_DATA_HOME"); xdg && !xdg->empty() && fs::path(*xdg).is_absolute())
    return fs::path(*xdg);
  if (auto home = env("HOME"); home && !home->empty()) return fs::path(*home) / ".local" / "share";
  return std::nullopt;
}

fs::path temp_folder(const EnvReader& env) {
  if (auto tmp = env("TMPDIR"); tmp && !tmp->empty() && fs::path(*tmp).is_absolute())
    return fs::path(*tmp);
  return fs::path("/tmp");
}

// Every user can create folders in the temporary folder, and the data folder holds the secret
// key and a library that this program loads: "Corvane" there is used only when it is this
// user's alone, else a fresh private folder beside it.
fs::path private_temp_data_dir(const fs::path& tmp) {
  const fs::path dir = tmp / "Corvane";
  std::error_code ec;
  fs::create_directories(tmp, ec);
  ::mkdir(dir.c_str(), 0700);  // an existing folder is checked below
  struct stat st {};
  if (::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
      (st.st_mode & (S_IWGRP | S_IWOTH)) == 0)
    return dir;
  std::string fresh = (tmp / "Corvane-XXXXXX").string();
  // Without a folder of its own the path is used all the same; writes there fail.
  ::mkdtemp(fresh.data());
  return fs::path(fresh);
}

}  // namespace

fs::path fallback_data_dir(const EnvReader& env) {
  const std::optional<fs::path> base = user_base_folder(env);
  if (!base) return private_temp_data_dir(temp_folder(env));
  fs::path dir = *base / "Corvane";
  std::error_code ec;
  fs::create_directories(dir, ec);
  return dir;
}

}  // namespace corvane
