// A loaded DLL: LoadLibraryExW without the system's critical-error dialog, GetProcAddress,
// FreeLibrary when the owner goes.
#pragma once

#include <windows.h>

#include <filesystem>

#include "base/error.h"

namespace corvane::win32 {

class DynamicLibrary {
 public:
  // Loads `path` (a full path) with flags 0. Errors: "LoadLibraryExW failed" with the system's
  // error as cause, or "LoadLibraryExW failed, but system did not report the error".
  static Result<DynamicLibrary> load(const std::filesystem::path& path);

  // Errors: "GetProcAddress failed" with the system's error as cause, or
  // "GetProcAddress failed, but system did not report the error".
  Result<void*> symbol(const char* name) const;

  HMODULE handle() const { return module_; }

  DynamicLibrary(const DynamicLibrary&) = delete;
  DynamicLibrary& operator=(const DynamicLibrary&) = delete;
  DynamicLibrary(DynamicLibrary&& other) noexcept
      : module_(std::exchange(other.module_, nullptr)) {}
  DynamicLibrary& operator=(DynamicLibrary&& other) noexcept;
  ~DynamicLibrary();

 private:
  explicit DynamicLibrary(HMODULE m) : module_(m) {}
  HMODULE module_ = nullptr;
};

}  // namespace corvane::win32
