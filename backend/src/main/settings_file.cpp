#include "main/settings_file.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

#include "base/log.h"
#include "main/owner_only_file.h"

namespace corvane {

namespace fs = std::filesystem;

namespace {

constexpr const char* kFile = "corvane.json";
constexpr const char* kTemp = "corvane.json.tmp";

Result<std::string> read_whole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(std::string("open ") + path.string() + ": " + std::strerror(errno));
  std::ostringstream s;
  s << in.rdbuf();
  // An empty file is no error here: it sets the fail bit of `s`, not of `in`, and the result is an
  // empty string for read_config to judge.
  if (in.bad()) return fail("read " + path.string() + ": " + std::strerror(errno));
  return std::move(s).str();
}

// A name beside the file that nothing else uses.
fs::path aside_name(const fs::path& data_dir) {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(now).count();
  const std::string base = std::string(kFile) + ".ungueltig-" + std::to_string(secs);
  fs::path p = data_dir / base;
  std::error_code ec;
  // exists() follows links and reports false for a dangling one, so is_symlink() is asked as well.
  // Names are tried as base, base-1, base-2 and so on.
  for (int i = 1; fs::exists(p, ec) || fs::is_symlink(p, ec); ++i)
    p = data_dir / (base + "-" + std::to_string(i));
  return p;
}

void set_aside(const fs::path& data_dir, const fs::path& file, const Error& why) {
  const fs::path aside = aside_name(data_dir);
  std::error_code ec;
  fs::rename(file, aside, ec);
  if (ec) {
    log::app()->warn("Einstellungsdatei ungültig ({}), beiseitelegen fehlgeschlagen: {}", why,
                     ec.message());
    return;
  }
  // It may hold the secret key.
  restrict_to_owner(aside);
  log::app()->warn("Einstellungsdatei ungültig ({}), beiseitegelegt als {}", why, aside.string());
}

}  // namespace

Config load_config(const fs::path& data_dir) {
  const fs::path file = data_dir / kFile;
  std::error_code ec;
  // A dangling link counts as present: reading it then fails and it is set aside like a broken
  // file.
  if (!fs::exists(file, ec) && !fs::is_symlink(file, ec)) return Config{};
  auto text = read_whole(file);
  if (!text) {
    set_aside(data_dir, file, text.error());
    return Config{};
  }
  auto config = read_config(*text);
  if (!config) {
    set_aside(data_dir, file, config.error());
    return Config{};
  }
  return std::move(*config);
}

void save_config(const fs::path& data_dir, const Config& config) {
  const fs::path temp = data_dir / kTemp;
  const fs::path file = data_dir / kFile;
  Result<void> r = write_owner_only(temp, write_config(config));
  // Renaming only after a full write matters: both names are in one folder, so the rename replaces
  // the old file in one step and a reader sees either the old or the new content.
  if (r) {
    std::error_code ec;
    fs::rename(temp, file, ec);
    if (ec) r = fail("rename " + temp.string() + ": " + ec.message());
  }
  if (!r) log::app()->warn("Einstellungen konnten nicht gespeichert werden: {}", r.error());
}

}  // namespace corvane
