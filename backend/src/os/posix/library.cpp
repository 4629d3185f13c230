/*
 * Wraps the dynamic loader: a handle is opened once, passed on by moves and closed by its last
 * owner, and loader messages become errors.
 */
#include "os/library.h"

#include <dlfcn.h>

namespace corvane::os {

namespace {

// Reads the message just once, because dlerror clears it.
Error loader_error(const char* call) {
  const char* text = dlerror();
  if (!text) return Error(std::string(call) + " failed, but system did not report the error");
  return Error(text).context(std::string(call) + " failed");
}

}  // namespace

std::string library_file_name(std::string_view stem) {
  return "lib" + std::string(stem) + ".so";
}

Result<Library> Library::load(const std::filesystem::path& path) {
  // Discards any older message, so that a failure below reports its own.
  dlerror();
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) return fail(loader_error("dlopen"));
  return Library(module);
}

Library& Library::operator=(Library&& other) noexcept {
  if (this != &other) {
    if (module_) dlclose(module_);
    module_ = std::exchange(other.module_, nullptr);
  }
  return *this;
}

Library::~Library() {
  if (module_) dlclose(module_);
}

Result<void*> Library::symbol(const char* name) const {
  dlerror();
  void* address = dlsym(module_, name);
  // A symbol whose address is null also counts as a failure.
  if (!address) return fail(loader_error("dlsym"));
  return address;
}

}  // namespace corvane::os
