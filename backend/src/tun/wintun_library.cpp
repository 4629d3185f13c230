/*
 * Puts the adapter library's image on disk, loads it and resolves its entry points into a table of
 * function pointers. A file that already matches byte for byte is left alone; any other is
 * replaced before loading. Callers share one table that also owns the module, so the pointers stay
 * valid for as long as somebody holds it.
 */
#include "tun/wintun_library.h"

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <vector>

#include "os/file_replace.h"
#include "tun/wintun_image.h"

namespace corvane {

namespace {

// True only when the file can be read and holds exactly the image; a read error counts as absent.
bool holds_image(const std::filesystem::path& path, std::span<const std::uint8_t> image) {
  std::error_code ec;
  // Comparing sizes first spares reading a file that cannot match, and the error code form keeps a
  // missing file from throwing.
  const auto size = std::filesystem::file_size(path, ec);
  if (ec || size != image.size()) return false;
  try {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> content(image.size());
    // A file that shrank after the size check gives a short read and counts as different.
    if (!in.read(content.data(), std::streamsize(content.size()))) return false;
    // Where char is signed, the byte 0x90 reads as -112 and would not equal the image's 144
    // without the cast.
    return std::equal(content.begin(), content.end(), image.begin(),
                      [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
  } catch (const std::exception&) {
    return false;
  }
}

// Writes the slot only on success. Fn is deduced from the slot, and the cast checks nothing, so
// the declarations in wintun_abi.h must match the library's real signatures.
template <typename Fn>
Result<void> resolve(const os::Library& module, const char* name, Fn*& slot) {
  auto address = module.symbol(name);
  if (!address) return fail(std::move(address.error()));
  slot = reinterpret_cast<Fn*>(*address);
  return {};
}

}  // namespace

std::string wintun_file_name() {
  return os::library_file_name("wintun");
}

Result<std::shared_ptr<const WintunLibrary>> install_and_load_wintun(
    const std::filesystem::path& data_dir) {
  const std::string file_name = wintun_file_name();
  const std::filesystem::path path = data_dir / file_name;
  const auto image = wintun_image();
  // Skipping the write also matters when the library is already in use, since Windows does not let
  // a loaded DLL be overwritten.
  if (!holds_image(path, image)) {
    auto written = os::replace_file(path, image);
    if (!written)
      return fail(std::move(written.error())
                      .context(fmt::format("{} konnte nicht abgelegt werden", file_name)));
  }

  auto module = os::Library::load(path);
  if (!module) return fail(std::move(module.error()));
  // The module moves into the table before any lookup, so the pointers and the module that backs
  // them share one lifetime.
  auto library = std::make_shared<WintunLibrary>(WintunLibrary{.module = std::move(*module)});
  const os::Library& m = library->module;
  WintunLibrary& l = *library;
  Error error;
  // Returns a bool so that && stops at the first failure: if the third name is missing, two slots
  // are filled, the rest are not looked up, and `error` holds that one cause.
  auto take = [&](const char* name, auto*& slot) {
    auto resolved = resolve(m, name, slot);
    if (!resolved) error = std::move(resolved.error());
    return resolved.has_value();
  };
  // In the order of the table; the first one missing ends the load, and dropping `library`
  // unloads the module again.
  const bool complete = take("WintunCreateAdapter", l.WintunCreateAdapter) &&
                        take("WintunCloseAdapter", l.WintunCloseAdapter) &&
                        take("WintunOpenAdapter", l.WintunOpenAdapter) &&
                        take("WintunGetAdapterLUID", l.WintunGetAdapterLUID) &&
                        take("WintunGetRunningDriverVersion", l.WintunGetRunningDriverVersion) &&
                        take("WintunDeleteDriver", l.WintunDeleteDriver) &&
                        take("WintunSetLogger", l.WintunSetLogger) &&
                        take("WintunStartSession", l.WintunStartSession) &&
                        take("WintunEndSession", l.WintunEndSession) &&
                        take("WintunGetReadWaitEvent", l.WintunGetReadWaitEvent) &&
                        take("WintunReceivePacket", l.WintunReceivePacket) &&
                        take("WintunReleaseReceivePacket", l.WintunReleaseReceivePacket) &&
                        take("WintunAllocateSendPacket", l.WintunAllocateSendPacket) &&
                        take("WintunSendPacket", l.WintunSendPacket);
  if (!complete) return fail(std::move(error));
  // Converts to a pointer to const, so holders can call through the slots but not reassign them.
  return library;
}

}  // namespace corvane
