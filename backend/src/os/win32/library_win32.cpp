/*
 * Loads DLLs, finds symbols in them and frees them with their owner. The stored handle is cast
 * back to HMODULE for each system call, and null means that nothing is owned, as after being moved
 * from.
 */
#include <windows.h>

#include "os/library.h"
#include "os/system_error.h"

namespace corvane::os {

namespace {

Error call_failed(const char* call, DWORD code) {
  if (code == 0) return Error(std::string(call) + " failed, but system did not report the error");
  return system_error(code).context(std::string(call) + " failed");
}

}  // namespace

std::string library_file_name(std::string_view stem) {
  return std::string(stem) + ".dll";
}

Result<Library> Library::load(const std::filesystem::path& path) {
  // A missing or broken DLL must come back as an error, not as the system's dialog.
  DWORD previous = 0;
  // Changes the mode of this thread only, so loads on other threads keep theirs.
  const BOOL mode_set = SetThreadErrorMode(SEM_FAILCRITICALERRORS, &previous);
  HMODULE module = LoadLibraryExW(path.c_str(), nullptr, 0);
  // Taken at once, because restoring the mode may overwrite the last error.
  const DWORD code = module ? 0 : GetLastError();
  // Skipped when the change failed or the mode was the same already.
  if (mode_set && previous != SEM_FAILCRITICALERRORS) SetThreadErrorMode(previous, nullptr);
  if (!module) return fail(call_failed("LoadLibraryExW", code));
  return Library(module);
}

Library& Library::operator=(Library&& other) noexcept {
  if (this != &other) {
    // Addresses obtained from the old module through symbol() are invalid from here on.
    if (module_) FreeLibrary(static_cast<HMODULE>(module_));
    module_ = std::exchange(other.module_, nullptr);
  }
  return *this;
}

Library::~Library() {
  if (module_) FreeLibrary(static_cast<HMODULE>(module_));
}

Result<void*> Library::symbol(const char* name) const {
  FARPROC address = GetProcAddress(static_cast<HMODULE>(module_), name);
  if (!address) return fail(call_failed("GetProcAddress", GetLastError()));
  return reinterpret_cast<void*>(address);
}

}  // namespace corvane::os
