#include <windows.h>

#include <system_error>

#include "main/data_dir.h"
#include "main/data_dir_fallback.h"
#include "os/win32/wide_text_win32.h"

namespace corvane {

namespace fs = std::filesystem;

// The wide form of the process's own block: the C runtime's narrow copy holds the ANSI code
// page's text and misses what was set after start.
std::optional<std::string> read_env(const char* name) {
  const std::wstring wide_name = os::win32::to_wide(name);
  std::wstring value(64, L'\0');
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    const DWORD n = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(),
                                              static_cast<DWORD>(value.size()));
    if (n == 0 && ::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    if (n < value.size()) return os::win32::to_utf8(std::wstring_view(value.data(), n));
    value.resize(n);  // n counts the terminator when the buffer was too small
  }
}

std::optional<fs::path> executable_path() {
  // Long paths need more than MAX_PATH; the size is known only by trying.
  std::wstring buffer(MAX_PATH, L'\0');
  for (int attempt = 0; attempt < 6; ++attempt) {
    const DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return std::nullopt;
    if (n < buffer.size()) return fs::path(buffer.substr(0, n));
    buffer.resize(buffer.size() * 2);
  }
  return std::nullopt;
}

fs::path fallback_data_dir(const EnvReader& env) {
  // LOCALAPPDATA is taken as it stands, an empty value included (then relative to the working
  // folder); without it the user's temporary folder, which on Windows is the user's own.
  fs::path base;
  if (auto local = env("LOCALAPPDATA")) {
    base = fs::path(os::win32::to_wide(*local));
  } else {
    wchar_t temp[MAX_PATH + 1];
    const DWORD n = ::GetTempPathW(MAX_PATH + 1, temp);
    base = fs::path(std::wstring(temp, n));
  }
  fs::path dir = base / "Corvane";
  std::error_code ec;
  fs::create_directories(dir, ec);
  return dir;
}

}  // namespace corvane
