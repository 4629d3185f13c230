// Stand-in for the adapter library: the same 14 entry points, over in-memory rings.
//
// Outgoing packets (what local programs would write to the adapter) are put in by tests with
// StandinInjectOutgoing and come out of WintunReceivePacket; incoming packets handed to
// WintunSendPacket wait for tests in StandinTakeIncoming, as if the network stack took them.
// Both rings hold at most the session's capacity in bytes, so a full ring refuses packets as
// the real one does.
#include "wintun_standin.h"

#include "linux_tun_bridge.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#define STANDIN_EXPORT extern "C" __declspec(dllexport)

namespace {

constexpr DWORD kMaxPacket = 0xFFFF;
constexpr DWORD kMinCapacity = 0x20000;
constexpr DWORD kMaxCapacity = 0x4000000;

struct Adapter {
  std::wstring name;
  GUID guid{};
  NET_LUID luid{};
};

struct Session {
  Adapter* adapter = nullptr;
  DWORD capacity = 0;
  HANDLE read_event = nullptr;  // auto-reset, set when the outgoing ring gains a packet
  std::deque<std::vector<BYTE>> outgoing;
  std::size_t outgoing_bytes = 0;
  // Packets lent out by WintunReceivePacket / WintunAllocateSendPacket until released or sent.
  std::map<const BYTE*, std::unique_ptr<std::vector<BYTE>>> received;
  std::map<const BYTE*, std::unique_ptr<std::vector<BYTE>>> allocated;
  std::size_t send_bytes = 0;  // allocated plus waiting in `incoming`
  std::deque<std::vector<BYTE>> incoming;
  // Under Wine, when asked for: the rings are a Linux TUN device instead of these queues.
  std::unique_ptr<LinuxTunBridge> bridge;
};

// guards: every field below; held only for short sections, never across a wait.
std::mutex mu;
StandinStats stats{};
std::vector<Adapter*> adapters;
std::vector<Session*> sessions;
StandinLoggerCallback logger = nullptr;
DWORD pending_failure = 0;
DWORD pending_failure_code = 0;
ULONG64 next_luid = 0x0100000000000000ull;

bool take_failure(DWORD which, DWORD* code = nullptr) {
  if (pending_failure != which) return false;
  pending_failure = 0;
  if (code) *code = pending_failure_code;
  return true;
}

void copy_name(WCHAR (&to)[64], LPCWSTR from) {
  std::wstring s = from ? from : L"";
  s.resize(std::min<std::size_t>(s.size(), 63));
  std::copy(s.begin(), s.end(), to);
  to[s.size()] = 0;
}

Session* newest_session() {
  return sessions.empty() ? nullptr : sessions.back();
}

// Puts one packet into the session's outgoing ring; false when there is no room.
bool push_outgoing(Session* s, const BYTE* data, DWORD size, bool signal) {
  if (size == 0 || size > kMaxPacket || s->outgoing_bytes + size > s->capacity) return false;
  s->outgoing.emplace_back(data, data + size);
  s->outgoing_bytes += size;
  if (signal) SetEvent(s->read_event);
  return true;
}

}  // namespace

STANDIN_EXPORT StandinAdapterHandle WINAPI WintunCreateAdapter(LPCWSTR name, LPCWSTR tunnel_type,
                                                               const GUID* guid) {
  std::lock_guard lock(mu);
  ++stats.create_calls;
  copy_name(stats.last_name, name);
  copy_name(stats.last_tunnel_type, tunnel_type);
  if (guid) stats.last_guid = *guid;
  if (!name || !tunnel_type || take_failure(standin_fail_create)) {
    SetLastError(ERROR_GEN_FAILURE);
    return nullptr;
  }
  auto* a = new Adapter{name, guid ? *guid : GUID{}, {}};
  a->luid.Value = next_luid++;
  adapters.push_back(a);
  ++stats.adapters_open;
  return a;
}

STANDIN_EXPORT StandinAdapterHandle WINAPI WintunOpenAdapter(LPCWSTR name) {
  std::lock_guard lock(mu);
  ++stats.open_calls;
  for (Adapter* a : adapters) {
    if (name && a->name == name) {
      auto* copy = new Adapter(*a);
      adapters.push_back(copy);
      ++stats.adapters_open;
      return copy;
    }
  }
  SetLastError(ERROR_FILE_NOT_FOUND);
  return nullptr;
}

STANDIN_EXPORT void WINAPI WintunCloseAdapter(StandinAdapterHandle handle) {
  std::lock_guard lock(mu);
  auto it = std::find(adapters.begin(), adapters.end(), static_cast<Adapter*>(handle));
  if (it == adapters.end()) return;
  delete *it;
  adapters.erase(it);
  --stats.adapters_open;
}

STANDIN_EXPORT void WINAPI WintunGetAdapterLUID(StandinAdapterHandle handle, NET_LUID* luid) {
  std::lock_guard lock(mu);
  if (handle && luid) *luid = static_cast<Adapter*>(handle)->luid;
}

STANDIN_EXPORT DWORD WINAPI WintunGetRunningDriverVersion() {
  SetLastError(ERROR_FILE_NOT_FOUND);  // no driver is ever loaded behind the stand-in
  return 0;
}

STANDIN_EXPORT BOOL WINAPI WintunDeleteDriver() {
  std::lock_guard lock(mu);
  ++stats.delete_driver_calls;
  return TRUE;
}

STANDIN_EXPORT void WINAPI WintunSetLogger(StandinLoggerCallback callback) {
  std::lock_guard lock(mu);
  logger = callback;
  stats.logger_set = callback != nullptr;
}

STANDIN_EXPORT StandinSessionHandle WINAPI WintunStartSession(StandinAdapterHandle handle,
                                                              DWORD capacity) {
  std::lock_guard lock(mu);
  stats.last_capacity = capacity;
  if (!handle || capacity < kMinCapacity || capacity > kMaxCapacity ||
      (capacity & (capacity - 1)) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (take_failure(standin_fail_start_session)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  auto* s = new Session;
  s->adapter = static_cast<Adapter*>(handle);
  s->capacity = capacity;
  s->read_event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (const std::string tun = linux_tun_name(); !tun.empty()) {
    s->bridge = LinuxTunBridge::attach(tun, [s](const BYTE* data, DWORD size) {
      std::lock_guard lock(mu);
      push_outgoing(s, data, size, true);  // a full ring drops the packet, as the driver does
    });
    if (!s->bridge) {
      CloseHandle(s->read_event);
      delete s;
      SetLastError(ERROR_FILE_NOT_FOUND);
      return nullptr;
    }
  }
  sessions.push_back(s);
  ++stats.sessions_open;
  return s;
}

STANDIN_EXPORT void WINAPI WintunEndSession(StandinSessionHandle handle) {
  // The bridge's thread takes the lock to deliver: it is stopped before the lock is held here.
  std::unique_ptr<LinuxTunBridge> bridge;
  {
    std::lock_guard lock(mu);
    auto it = std::find(sessions.begin(), sessions.end(), static_cast<Session*>(handle));
    if (it == sessions.end()) return;
    bridge = std::move((*it)->bridge);
  }
  bridge.reset();
  std::lock_guard lock(mu);
  auto it = std::find(sessions.begin(), sessions.end(), static_cast<Session*>(handle));
  if (it == sessions.end()) return;
  CloseHandle((*it)->read_event);
  delete *it;
  sessions.erase(it);
  --stats.sessions_open;
}

STANDIN_EXPORT HANDLE WINAPI WintunGetReadWaitEvent(StandinSessionHandle handle) {
  std::lock_guard lock(mu);
  ++stats.wait_event_fetches;
  return static_cast<Session*>(handle)->read_event;
}

STANDIN_EXPORT BYTE* WINAPI WintunReceivePacket(StandinSessionHandle handle, DWORD* size) {
  std::lock_guard lock(mu);
  auto* s = static_cast<Session*>(handle);
  ++stats.receive_calls;
  DWORD code = 0;
  if (take_failure(standin_fail_receive, &code)) {
    SetLastError(code);
    return nullptr;
  }
  if (s->outgoing.empty()) {
    ++stats.empty_receives;
    SetLastError(ERROR_NO_MORE_ITEMS);
    return nullptr;
  }
  auto packet = std::make_unique<std::vector<BYTE>>(std::move(s->outgoing.front()));
  s->outgoing.pop_front();
  s->outgoing_bytes -= packet->size();
  BYTE* data = packet->data();
  *size = DWORD(packet->size());
  s->received.emplace(data, std::move(packet));
  return data;
}

STANDIN_EXPORT void WINAPI WintunReleaseReceivePacket(StandinSessionHandle handle,
                                                      const BYTE* packet) {
  std::lock_guard lock(mu);
  if (static_cast<Session*>(handle)->received.erase(packet)) ++stats.released_packets;
}

STANDIN_EXPORT BYTE* WINAPI WintunAllocateSendPacket(StandinSessionHandle handle, DWORD size) {
  std::lock_guard lock(mu);
  auto* s = static_cast<Session*>(handle);
  if (size == 0 || size > kMaxPacket) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (s->send_bytes + size > s->capacity) {
    SetLastError(ERROR_BUFFER_OVERFLOW);
    return nullptr;
  }
  auto packet = std::make_unique<std::vector<BYTE>>(size);
  BYTE* data = packet->data();
  s->send_bytes += size;
  s->allocated.emplace(data, std::move(packet));
  return data;
}

// The variant built with STANDIN_OMIT_SEND_PACKET lacks this export, to show a missing entry point.
#ifndef STANDIN_OMIT_SEND_PACKET
STANDIN_EXPORT void WINAPI WintunSendPacket(StandinSessionHandle handle, const BYTE* packet) {
  std::lock_guard lock(mu);
  auto* s = static_cast<Session*>(handle);
  auto it = s->allocated.find(packet);
  if (it == s->allocated.end()) return;
  if (s->bridge) {
    s->bridge->write(it->second->data(), DWORD(it->second->size()));
    s->send_bytes -= it->second->size();
  } else {
    s->incoming.push_back(std::move(*it->second));
  }
  s->allocated.erase(it);
  ++stats.sent_packets;
}
#endif

// ---- controls for tests; not part of the adapter library's interface ----

// Puts one packet into the newest session's outgoing ring; false when no session or no room.
// `signal` false leaves the read-wait event alone, so several packets can arrive as one batch.
STANDIN_EXPORT BOOL WINAPI StandinInjectOutgoing(const BYTE* data, DWORD size, BOOL signal) {
  std::lock_guard lock(mu);
  Session* s = newest_session();
  return s && push_outgoing(s, data, size, signal);
}

// Takes the oldest packet handed to WintunSendPacket of the newest session. Returns its size
// (0: none waiting); copies at most `room` bytes.
STANDIN_EXPORT DWORD WINAPI StandinTakeIncoming(BYTE* out, DWORD room) {
  std::lock_guard lock(mu);
  Session* s = newest_session();
  if (!s || s->incoming.empty()) return 0;
  std::vector<BYTE> p = std::move(s->incoming.front());
  s->incoming.pop_front();
  s->send_bytes -= p.size();
  std::memcpy(out, p.data(), std::min<std::size_t>(room, p.size()));
  return DWORD(p.size());
}

STANDIN_EXPORT void WINAPI StandinGetStats(StandinStats* out) {
  std::lock_guard lock(mu);
  *out = stats;
}

// Clears the counters; open adapters and sessions stay and keep being counted.
STANDIN_EXPORT void WINAPI StandinResetStats() {
  std::lock_guard lock(mu);
  StandinStats fresh{};
  fresh.adapters_open = stats.adapters_open;
  fresh.sessions_open = stats.sessions_open;
  fresh.logger_set = stats.logger_set;
  stats = fresh;
  pending_failure = 0;
}

STANDIN_EXPORT void WINAPI StandinFailNext(DWORD which, DWORD code) {
  std::lock_guard lock(mu);
  pending_failure = which;
  pending_failure_code = code;
}

// Sends one message through the registered log callback, as the library reports its events.
STANDIN_EXPORT BOOL WINAPI StandinLog(int level, LPCWSTR message) {
  StandinLoggerCallback cb;
  {
    std::lock_guard lock(mu);
    cb = logger;
  }
  if (!cb) return FALSE;
  cb(level, 0, message);
  return TRUE;
}
