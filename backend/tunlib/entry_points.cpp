// The 14 exported entry points of the stand-in adapter library.
#include <type_traits>

#include "library_log.h"
#include "tun/utf16.h"
#include "tun/wintun_abi.h"
#include "tun_adapter.h"
#include "tun_session.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>

using corvane::tunlib::Adapter;
using corvane::tunlib::Session;

namespace {

// A handle is the object's own address recast, without a lookup, so only a live one from
// WintunCreateAdapter or WintunOpenAdapter may be passed in.
Adapter* adapter_of(WintunAdapterHandle h) {
  return reinterpret_cast<Adapter*>(h);
}
WintunAdapterHandle handle_of(Adapter* a) {
  return reinterpret_cast<WintunAdapterHandle>(a);
}
// Null stays null through the cast, which is why the entry points that dereference the result test
// the handle first.
Session* session_of(WintunSessionHandle h) {
  return reinterpret_cast<Session*>(h);
}

// Our own version, 1.0, in the driver-version layout (major in the high 16 bits).
constexpr std::uint32_t kVersion = 0x0001'0000;

}  // namespace

// C linkage keeps the names unmangled so that they can be resolved by name; default visibility
// exports them even in a build that hides symbols.
#define CORVANE_EXPORT extern "C" __attribute__((visibility("default")))

// The second string and the GUID are ignored; the name alone identifies the interface. On failure
// the result is null and errno holds the reason.
CORVANE_EXPORT WintunAdapterHandle WintunCreateAdapter(const char16_t* name, const char16_t*,
                                                       const WintunGuid*) {
  if (!name) {
    errno = EINVAL;
    return nullptr;
  }
  return handle_of(Adapter::create(corvane::utf16::to_utf8(name)));
}

// Null is ignored by Adapter::close. Any other handle is dead afterwards: the object is deleted
// and its descriptor closed.
CORVANE_EXPORT void WintunCloseAdapter(WintunAdapterHandle adapter) {
  Adapter::close(adapter_of(adapter));
}

// Attaches to an interface that already exists and fails with ENODEV if there is none. Unlike
// creation, it does not retry while the name is busy.
CORVANE_EXPORT WintunAdapterHandle WintunOpenAdapter(const char16_t* name) {
  if (!name) {
    errno = EINVAL;
    return nullptr;
  }
  return handle_of(Adapter::open(corvane::utf16::to_utf8(name)));
}

// Interfaces here have no LUID; the interface index stands in for it.
CORVANE_EXPORT void WintunGetAdapterLUID(WintunAdapterHandle adapter, std::uint64_t* luid) {
  // With either pointer null nothing is written, so the caller's variable keeps its old value.
  if (adapter && luid) *luid = adapter_of(adapter)->if_index();
}

// The kernel's TUN driver is the driver; it runs when its device node exists.
CORVANE_EXPORT std::uint32_t WintunGetRunningDriverVersion() {
  struct stat st {};
  // Only success matters here, the fields of st go unread; 0 tells the caller that no driver is
  // running.
  if (stat("/dev/net/tun", &st) != 0) return 0;
  return kVersion;
}

// The kernel's TUN driver is not ours to remove; there is nothing else to delete.
CORVANE_EXPORT int WintunDeleteDriver() {
  // Non-zero means success, as with a Windows BOOL.
  return 1;
}

// A null callback turns messages off, since log() returns early when none is stored.
CORVANE_EXPORT void WintunSetLogger(WintunLoggerCallback logger) {
  corvane::tunlib::set_logger(logger);
}

CORVANE_EXPORT WintunSessionHandle WintunStartSession(WintunAdapterHandle adapter,
                                                      std::uint32_t capacity) {
  return reinterpret_cast<WintunSessionHandle>(Session::start(adapter_of(adapter), capacity));
}

CORVANE_EXPORT void WintunEndSession(WintunSessionHandle session) {
  Session::end(session_of(session));
}

// The handle is the descriptor number itself, not a pointer to anything: descriptor 7 comes back
// as the pointer value 7, and the caller must cast it back to wait on it. The step through
// intptr_t widens the int to pointer size.
CORVANE_EXPORT WintunWaitHandle WintunGetReadWaitEvent(WintunSessionHandle session) {
  if (!session) {
    errno = EINVAL;
    return nullptr;
  }
  return reinterpret_cast<WintunWaitHandle>(
      static_cast<std::intptr_t>(session_of(session)->read_wait_fd()));
}

// A returned packet lies in the session's memory and must be handed back through
// WintunReleaseReceivePacket, not freed.
CORVANE_EXPORT std::uint8_t* WintunReceivePacket(WintunSessionHandle session,
                                                 std::uint32_t* packet_size) {
  if (!session || !packet_size) {
    errno = EINVAL;
    return nullptr;
  }
  return session_of(session)->receive(packet_size);
}

// There is no result to report through, so a null session is silently ignored.
CORVANE_EXPORT void WintunReleaseReceivePacket(WintunSessionHandle session,
                                               const std::uint8_t* packet) {
  if (session) session_of(session)->release_received(packet);
}

// First half of sending: the caller fills the returned buffer, then passes the same pointer to
// WintunSendPacket.
CORVANE_EXPORT std::uint8_t* WintunAllocateSendPacket(WintunSessionHandle session,
                                                      std::uint32_t packet_size) {
  if (!session) {
    errno = EINVAL;
    return nullptr;
  }
  return session_of(session)->allocate_send(packet_size);
}

CORVANE_EXPORT void WintunSendPacket(WintunSessionHandle session, const std::uint8_t* packet) {
  if (session) session_of(session)->send(packet);
}

// The program calls these functions through pointers of the types in wintun_abi.h, found by name,
// where no compiler compares signatures. These checks turn a mismatch into a build error.
static_assert(std::is_same_v<decltype(WintunCreateAdapter), WintunCreateAdapterFn>);
static_assert(std::is_same_v<decltype(WintunCloseAdapter), WintunCloseAdapterFn>);
static_assert(std::is_same_v<decltype(WintunOpenAdapter), WintunOpenAdapterFn>);
static_assert(std::is_same_v<decltype(WintunGetAdapterLUID), WintunGetAdapterLuidFn>);
static_assert(
    std::is_same_v<decltype(WintunGetRunningDriverVersion), WintunGetRunningDriverVersionFn>);
static_assert(std::is_same_v<decltype(WintunDeleteDriver), WintunDeleteDriverFn>);
static_assert(std::is_same_v<decltype(WintunSetLogger), WintunSetLoggerFn>);
static_assert(std::is_same_v<decltype(WintunStartSession), WintunStartSessionFn>);
static_assert(std::is_same_v<decltype(WintunEndSession), WintunEndSessionFn>);
static_assert(std::is_same_v<decltype(WintunGetReadWaitEvent), WintunGetReadWaitEventFn>);
static_assert(std::is_same_v<decltype(WintunReceivePacket), WintunReceivePacketFn>);
static_assert(std::is_same_v<decltype(WintunReleaseReceivePacket), WintunReleaseReceivePacketFn>);
static_assert(std::is_same_v<decltype(WintunAllocateSendPacket), WintunAllocateSendPacketFn>);
static_assert(std::is_same_v<decltype(WintunSendPacket), WintunSendPacketFn>);
