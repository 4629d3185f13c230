/*
 * Loads a DLL, looks up symbols in it and frees it with its owner. load() hands the module to a
 * DynamicLibrary; a move empties the source, so one load is matched by one FreeLibrary. Failures
 * of both system calls get their text from call_failed().
 */
#include "os/win32/dynamic_library_win32.h"

#include "os/win32/system_error_win32.h"

namespace corvane::win32 {

namespace {

std::unexpected<Error> call_failed(const char* call, DWORD code) {
  if (code == 0) return fail(std::string(call) + " failed, but system did not report the error");
  return fail(system_error(code).context(std::string(call) + " failed"));
}

}  // namespace

Result<DynamicLibrary> DynamicLibrary::load(const std::filesystem::path& path) {
  // A missing or broken DLL must come back as an error, not as a system dialog.
  DWORD previous = 0;
  BOOL mode_set = SetThreadErrorMode(SEM_FAILCRITICALERRORS, &previous);
  HMODULE m = LoadLibraryExW(path.c_str(), nullptr, 0);
  // Read before the error mode is restored, since that call may overwrite the thread's last error.
  DWORD code = m ? 0 : GetLastError();
  if (mode_set && previous != SEM_FAILCRITICALERRORS) SetThreadErrorMode(previous, nullptr);
  if (!m) return call_failed("LoadLibraryExW", code);
  return DynamicLibrary(m);
}

// The address is valid only while the module stays loaded, so it must not be used after this
// object frees it.
Result<void*> DynamicLibrary::symbol(const char* name) const {
  FARPROC p = GetProcAddress(module_, name);
  if (!p) return call_failed("GetProcAddress", GetLastError());
  return reinterpret_cast<void*>(p);
}

DynamicLibrary& DynamicLibrary::operator=(DynamicLibrary&& other) noexcept {
  if (this != &other) {
    if (module_) FreeLibrary(module_);
    module_ = std::exchange(other.module_, nullptr);
  }
  return *this;
}

DynamicLibrary::~DynamicLibrary() {
  if (module_) FreeLibrary(module_);
}

}  // namespace corvane::win32
