// The virtual adapter of one running network: the adapter, its packet session, and the guard that
// owns both with the reader thread.
//
// Lifetimes: the guard and the session hold the adapter; the guard, the node's WintunDevice and the
// reader thread hold the session. Dropping the guard (close_device) stops and joins the reader and
// deletes the firewall rule; the session ends and the adapter leaves the system when the last
// holder lets go, at the latest when the node's last reference goes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>

#include "base/error.h"
#include "base/virtual_lan.h"
#include "os/event.h"
#include "os/wait.h"
#include "tun/reader.h"
#include "tun/wintun_library.h"

namespace corvane {

inline constexpr WintunGuid kAdapterGuid{
    0x5B2D7F31, 0x0C4E, 0x4A96, {0x8E, 0x17, 0x3D, 0x9F, 0x60, 0xA2, 0xC8, 0x45}};
inline constexpr std::uint32_t kRingCapacity = 0x400000;  // bytes, 4 MiB

class WintunAdapter {
 public:
  WintunAdapter(WintunGuid guid, WintunAdapterHandle handle, std::uint64_t luid,
                std::shared_ptr<const WintunLibrary> library, std::uint32_t if_index)
      : guid_(guid),
        handle_(handle),
        luid_(luid),
        library_(std::move(library)),
        if_index_(if_index) {}
  WintunAdapter(const WintunAdapter&) = delete;
  WintunAdapter& operator=(const WintunAdapter&) = delete;
  // Closes the handle, which removes the adapter this process created; then lets go of the library.
  ~WintunAdapter();

  const WintunGuid& guid() const { return guid_; }
  WintunAdapterHandle handle() const { return handle_; }
  std::uint64_t luid() const { return luid_; }
  std::uint32_t if_index() const { return if_index_; }

 private:
  WintunGuid guid_;
  WintunAdapterHandle handle_;
  std::uint64_t luid_;
  std::shared_ptr<const WintunLibrary> library_;
  std::uint32_t if_index_;
};

class WintunSession {
 public:
  WintunSession(std::shared_ptr<const WintunLibrary> library,
                std::shared_ptr<WintunAdapter> adapter, WintunSessionHandle handle,
                os::Event shutdown)
      : adapter_(std::move(adapter)),
        library_(std::move(library)),
        handle_(handle),
        shutdown_(std::move(shutdown)) {}
  WintunSession(const WintunSession&) = delete;
  WintunSession& operator=(const WintunSession&) = delete;
  // Closes the shutdown event, ends the session, then lets go of the library and the adapter.
  ~WintunSession();

  const WintunLibrary& library() const { return *library_; }
  WintunSessionHandle handle() const { return handle_; }
  os::Event& shutdown_event() { return shutdown_; }
  // Fetched from the library at the first call and kept; the reader thread alone calls it.
  os::WaitHandle read_wait_event();

  // Set once by close_device; a firewall thread that starts later leaves the rule alone.
  // guards: firewall_mutex()
  bool torn_down = false;

 private:
  std::shared_ptr<WintunAdapter> adapter_;  // released after the library
  std::shared_ptr<const WintunLibrary> library_;
  WintunSessionHandle handle_;
  std::optional<os::WaitHandle> read_wait_;  // touched by the reader thread only
  os::Event shutdown_;
};

class AdapterGuard;
void close_device(AdapterGuard& guard);

class AdapterGuard {
 public:
  AdapterGuard(std::shared_ptr<WintunSession> session, std::shared_ptr<WintunAdapter> adapter)
      : session_(std::move(session)), adapter_(std::move(adapter)) {}
  AdapterGuard(const AdapterGuard&) = delete;
  AdapterGuard& operator=(const AdapterGuard&) = delete;
  AdapterGuard(AdapterGuard&& other) noexcept;
  AdapterGuard& operator=(AdapterGuard&& other) noexcept;
  ~AdapterGuard() { close_device(*this); }

  const std::shared_ptr<WintunSession>& session() const { return session_; }
  const std::shared_ptr<WintunAdapter>& adapter() const { return adapter_; }
  bool has_reader() const { return reader_.has_value(); }

  // Starts the reader thread "corvane-tun" on this adapter's session and keeps its join handle.
  // `route` takes each outgoing packet (adapter_reader_loop). A thread that cannot be created ends
  // the program.
  void start_reader(RouteOutgoing route);

 private:
  friend void close_device(AdapterGuard& guard);
  std::shared_ptr<WintunSession> session_;
  std::shared_ptr<WintunAdapter> adapter_;
  std::optional<std::thread> reader_;
};

// Places and loads the library, creates the adapter "Corvane" and starts its session. Runs on the
// blocking pool. Errors: the library's unchanged; "WintunStartSession failed"; otherwise the
// administrator-rights text or "<adapter text>: <cause>".
Result<AdapterGuard> create_adapter(std::filesystem::path data_dir);

// Signals the shutdown event, joins the reader thread if there is one, deletes the firewall rule,
// and lets go of the guard's session and adapter. A guard it has closed is empty.
void close_device(AdapterGuard& guard);

// The blocking-pool job of a stop: owns the guard and drops it.
void teardown_job(AdapterGuard guard);

}  // namespace corvane
