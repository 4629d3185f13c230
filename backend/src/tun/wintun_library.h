// The adapter library: placed in the data folder from the held image, loaded, its 14 entry points
// resolved. Shared by the loader, every adapter and every session; the module is unloaded with the
// last reference.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "base/error.h"
#include "os/library.h"
#include "tun/wintun_abi.h"

namespace corvane {

struct WintunLibrary {
  WintunCreateAdapterFn* WintunCreateAdapter = nullptr;
  WintunCloseAdapterFn* WintunCloseAdapter = nullptr;
  WintunOpenAdapterFn* WintunOpenAdapter = nullptr;
  WintunGetAdapterLuidFn* WintunGetAdapterLUID = nullptr;
  WintunGetRunningDriverVersionFn* WintunGetRunningDriverVersion = nullptr;
  WintunDeleteDriverFn* WintunDeleteDriver = nullptr;
  WintunSetLoggerFn* WintunSetLogger = nullptr;
  WintunStartSessionFn* WintunStartSession = nullptr;
  WintunEndSessionFn* WintunEndSession = nullptr;
  WintunGetReadWaitEventFn* WintunGetReadWaitEvent = nullptr;
  WintunReceivePacketFn* WintunReceivePacket = nullptr;
  WintunReleaseReceivePacketFn* WintunReleaseReceivePacket = nullptr;
  WintunAllocateSendPacketFn* WintunAllocateSendPacket = nullptr;
  WintunSendPacketFn* WintunSendPacket = nullptr;
  os::Library module;
};

// The library's file name in the data folder ("libwintun.so" here, "wintun.dll" on Windows).
std::string wintun_file_name();

// Writes the held image into the data folder unless an identical copy is there, loads it anew and
// resolves the entry points in their order. Errors: "<file> konnte nicht abgelegt werden" with the
// system's error; the loader's error for a failed load or a missing entry point.
Result<std::shared_ptr<const WintunLibrary>> install_and_load_wintun(
    const std::filesystem::path& data_dir);

}  // namespace corvane
