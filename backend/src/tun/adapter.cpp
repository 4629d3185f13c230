/*
 * Sets up the Wintun adapter with its session and takes both down again. Creation loads the
 * library, creates the adapter, looks up its interface, starts a session and wraps everything in a
 * guard, whose reader thread is started separately. The session and adapter objects end their
 * handles in their destructors, and shared ownership keeps them alive while the reader uses them.
 * Teardown has a fixed order: signal shutdown, join the reader, remove the firewall rule, then
 * release the session before the adapter.
 */
#include "tun/adapter.h"

#include <fmt/format.h>

#include <system_error>

#include "base/log.h"
#include "os/fatal.h"
#include "os/interface.h"
#include "os/system_error.h"
#include "os/thread_name.h"
#include "tun/adapter_refusal.h"
#include "tun/adapter_texts.h"
#include "tun/firewall.h"
#include "tun/utf16.h"
#include "tun/wintun_logger.h"

namespace corvane {

namespace {

// What the user sees when creating the adapter or finding its interface failed: the
// administrator-rights text when the system's text says access was denied, otherwise the adapter
// text with the failure. The failure itself is not kept as a cause.
Error creation_error(const Error& failure) {
  const std::string text = failure.to_string();
  // System messages come in the system's language, so English and German wording are both
  // searched; "(5)" matches a text that carries the access-denied error number.
  if (text.find("denied") != std::string::npos || text.find("verweigert") != std::string::npos ||
      text.find("(5)") != std::string::npos) {
    return Error(adapter_texts::administrator_rights());
  }
  return Error(fmt::format("{}: {}", adapter_texts::adapter_not_created(), text));
}

// The adapter's LUID and interface index, from its alias.
Result<std::pair<std::uint64_t, std::uint32_t>> find_interface(std::string_view alias) {
  auto luid = os::interface_luid_from_alias(alias);
  if (!luid) return fail(std::move(luid.error()));
  auto index = os::interface_index_from_luid(*luid);
  if (!index) return fail(std::move(index.error()));
  return std::pair{*luid, *index};
}

}  // namespace

WintunAdapter::~WintunAdapter() {
  library_->WintunCloseAdapter(handle_);
}

WintunSession::~WintunSession() {
  if (auto closed = shutdown_.close(); !closed) {
    log::get("wintun")->error("Failed to close handle of shutdown event: {}", closed.error());
  }
  // The session must end before its adapter closes, so adapter_ is released last. The adapter
  // holds the library itself, so dropping library_ first does not take it away from the adapter's
  // destructor.
  library_->WintunEndSession(handle_);
  library_.reset();
  adapter_.reset();
}

// Asks the library once and keeps the handle for later calls. The event belongs to the Wintun
// session and must not be closed by the caller.
os::WaitHandle WintunSession::read_wait_event() {
  if (!read_wait_) {
    read_wait_ = reinterpret_cast<os::WaitHandle>(library_->WintunGetReadWaitEvent(handle_));
  }
  return *read_wait_;
}

AdapterGuard::AdapterGuard(AdapterGuard&& other) noexcept
    : session_(std::move(other.session_)),
      adapter_(std::move(other.adapter_)),
      reader_(std::move(other.reader_)) {
  // A moved-from optional still counts as holding a value, so it is emptied explicitly.
  other.reader_.reset();
}

AdapterGuard& AdapterGuard::operator=(AdapterGuard&& other) noexcept {
  if (this != &other) {
    // The device held so far is shut down and its reader joined before the members are
    // overwritten.
    close_device(*this);
    session_ = std::move(other.session_);
    adapter_ = std::move(other.adapter_);
    reader_ = std::move(other.reader_);
    other.reader_.reset();
  }
  return *this;
}

void AdapterGuard::start_reader(RouteOutgoing route) {
  try {
    // The thread gets its own share of the session; mutable lets the loop take the captures by
    // move.
    reader_.emplace([session = session_, route = std::move(route)]() mutable {
      os::set_current_thread_name("corvane-tun");
      // The outcome of the reader, a throw included, is discarded: the join in close_device only
      // waits for its end.
      try {
        adapter_reader_loop(std::move(session), std::move(route));
      } catch (...) {
      }
    });
  } catch (const std::system_error&) {
    os::fatal("Thread konnte nicht gestartet werden");
  }
}

Result<AdapterGuard> create_adapter(std::filesystem::path data_dir) {
  auto library = install_and_load_wintun(data_dir);
  if (!library) return fail(std::move(library.error()));
  const WintunLibrary& wintun = **library;

  const std::u16string name = utf16::from_utf8(kAdapterName);
  const std::u16string tunnel_type = utf16::from_utf8(kAdapterName);
  register_wintun_logger_once(wintun);

  WintunAdapterHandle handle =
      wintun.WintunCreateAdapter(name.c_str(), tunnel_type.c_str(), &kAdapterGuid);
  if (!handle) {
    if (adapter_refused_for_rights()) return fail(adapter_texts::administrator_rights());
    return fail(creation_error(Error("Failed to create adapter")));
  }

  auto found = find_interface(kAdapterName);
  if (!found) {
    // No WintunAdapter owns the handle yet, so it is closed by hand.
    wintun.WintunCloseAdapter(handle);
    return fail(creation_error(found.error()));
  }
  const auto [luid, index] = *found;

  // From here on the shared object closes the handle on an early return.
  auto adapter = std::make_shared<WintunAdapter>(kAdapterGuid, handle, luid, *library, index);
  WintunSessionHandle session_handle = wintun.WintunStartSession(handle, kRingCapacity);
  if (!session_handle) return fail("WintunStartSession failed");

  // Without its shutdown event the reader could never be stopped: no adapter then.
  auto shutdown = os::Event::create();
  if (!shutdown) {
    // No session object exists yet, so the session is ended by hand; the adapter closes after it,
    // when the function returns.
    wintun.WintunEndSession(session_handle);
    return fail(creation_error(shutdown.error()));
  }
  auto session =
      std::make_shared<WintunSession>(*library, adapter, session_handle, std::move(*shutdown));
  return AdapterGuard(std::move(session), std::move(adapter));
}

// Safe to repeat: a second call finds no session and only resets the adapter pointer.
void close_device(AdapterGuard& guard) {
  if (!guard.session_) {
    guard.adapter_.reset();
    return;
  }
  (void)guard.session_->shutdown_event().set();
  if (guard.reader_) {
    if (guard.reader_->joinable()) guard.reader_->join();
    guard.reader_.reset();
  }
  {
    // The flag is set under the firewall mutex before the rule is removed, and the lock is
    // released before remove_firewall_rule runs.
    std::lock_guard lock(firewall_mutex());
    guard.session_->torn_down = true;
  }
  remove_firewall_rule();
  guard.session_.reset();
  guard.adapter_.reset();
}

// Taking the guard by value ties its end to this call, on the thread that runs the job.
void teardown_job(AdapterGuard guard) {
  (void)guard;
}

}  // namespace corvane
