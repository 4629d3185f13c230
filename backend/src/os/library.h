// A shared library loaded at run time.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"

namespace corvane::os {

// The platform's file name of a library: "libNAME.so" here, "NAME.dll" on Windows.
std::string library_file_name(std::string_view stem);

class Library {
 public:
  // Loads the library from exactly that path. The error names the failing system call, with the
  // system's text as its cause.
  static Result<Library> load(const std::filesystem::path& path);

  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
  Library(Library&& other) noexcept : module_(std::exchange(other.module_, nullptr)) {}
  Library& operator=(Library&& other) noexcept;
  // Unloads it.
  ~Library();

  // The address of an exported symbol, or the error of the lookup.
  Result<void*> symbol(const char* name) const;

 private:
  explicit Library(void* module) : module_(module) {}
  void* module_ = nullptr;
};

}  // namespace corvane::os
