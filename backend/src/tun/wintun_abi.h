// The C interface of the adapter library: the 14 entry points that the program resolves at run
// time. The layout matches the Windows library on x64 (pointer-sized handles, 16-bit characters,
// 32-bit DWORD), so the same declarations serve the real library there and our stand-in
// (backend/tunlib/) here.
//
// "The thread's last error" is GetLastError on Windows and errno on POSIX; an empty receive ring
// reports kErrorNoMoreItems on both.
#pragma once

#include <cstdint>

extern "C" {

struct WintunGuid {
  std::uint32_t data1;
  std::uint16_t data2;
  std::uint16_t data3;
  std::uint8_t data4[8];
};

struct WintunAdapterObject;
struct WintunSessionObject;
using WintunAdapterHandle = WintunAdapterObject*;
using WintunSessionHandle = WintunSessionObject*;
// A waitable object: a HANDLE on Windows, a file descriptor held in the pointer value on POSIX.
using WintunWaitHandle = void*;

// Levels: 0 information, 1 warning, 2 error. The time stamp counts 100 ns since 1601-01-01 UTC.
using WintunLoggerCallback = void (*)(int level, std::uint64_t timestamp, const char16_t* message);

using WintunCreateAdapterFn = WintunAdapterHandle(const char16_t* name, const char16_t* tunnel_type,
                                                  const WintunGuid* requested_guid);
using WintunCloseAdapterFn = void(WintunAdapterHandle adapter);
using WintunOpenAdapterFn = WintunAdapterHandle(const char16_t* name);
using WintunGetAdapterLuidFn = void(WintunAdapterHandle adapter, std::uint64_t* luid);
using WintunGetRunningDriverVersionFn = std::uint32_t();
using WintunDeleteDriverFn = int();
using WintunSetLoggerFn = void(WintunLoggerCallback logger);
using WintunStartSessionFn = WintunSessionHandle(WintunAdapterHandle adapter,
                                                 std::uint32_t capacity);
using WintunEndSessionFn = void(WintunSessionHandle session);
using WintunGetReadWaitEventFn = WintunWaitHandle(WintunSessionHandle session);
using WintunReceivePacketFn = std::uint8_t*(WintunSessionHandle session,
                                            std::uint32_t* packet_size);
using WintunReleaseReceivePacketFn = void(WintunSessionHandle session, const std::uint8_t* packet);
using WintunAllocateSendPacketFn = std::uint8_t*(WintunSessionHandle session,
                                                 std::uint32_t packet_size);
using WintunSendPacketFn = void(WintunSessionHandle session, const std::uint8_t* packet);

}  // extern "C"

namespace corvane::wintun {

// The receive ring is empty (ERROR_NO_MORE_ITEMS).
inline constexpr std::uint32_t kErrorNoMoreItems = 259;
// The largest packet that a session takes or gives.
inline constexpr std::uint32_t kMaxPacketSize = 0xFFFF;
// Ring capacities a session accepts: a power of two in this range.
inline constexpr std::uint32_t kMinRingCapacity = 0x20000;
inline constexpr std::uint32_t kMaxRingCapacity = 0x4000000;

}  // namespace corvane::wintun
