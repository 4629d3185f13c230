#include <windows.h>

#include <vector>

#include "os/event.h"
#include "os/system_error.h"

namespace corvane::os {

namespace {
HANDLE native(WaitHandle h) {
  return reinterpret_cast<HANDLE>(h);
}
}  // namespace

Result<Event> Event::create() {
  // No security attributes, auto-reset, not signalled, no name.
  HANDLE h = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  if (!h) return fail(system_error(last_error()).context("CreateEventA failed"));
  return Event(reinterpret_cast<WaitHandle>(h));
}

Event::Event(Event&& other) noexcept
    : handle_(std::exchange(other.handle_, 0)), open_(std::exchange(other.open_, false)) {}

Event& Event::operator=(Event&& other) noexcept {
  if (this != &other) {
    (void)close();
    handle_ = std::exchange(other.handle_, 0);
    open_ = std::exchange(other.open_, false);
  }
  return *this;
}

Event::~Event() {
  (void)close();
}

bool Event::set() {
  return open_ && SetEvent(native(handle_)) != 0;
}

Result<void> Event::close() {
  if (!open_) return {};
  open_ = false;
  if (!CloseHandle(native(handle_))) return fail(system_error(last_error()));
  return {};
}

// WaitForMultipleObjects, wait-any, INFINITE: the system reports the lowest signalled index and
// resets that auto-reset event only. A result outside WAIT_OBJECT_0 + index and WAIT_FAILED (an
// abandoned mutex, a time-out that cannot happen) is answered as it came, at least the number of
// handles, for the caller to treat as the impossible value it is.
Result<std::size_t> wait_any(std::span<const WaitHandle> handles) {
  std::vector<HANDLE> native_handles;
  native_handles.reserve(handles.size());
  for (WaitHandle h : handles) native_handles.push_back(native(h));
  const DWORD r =
      WaitForMultipleObjects(DWORD(native_handles.size()), native_handles.data(), FALSE, INFINITE);
  if (r == WAIT_FAILED) return fail(system_error(last_error()));
  if (r >= WAIT_OBJECT_0 && r < WAIT_OBJECT_0 + handles.size())
    return std::size_t(r - WAIT_OBJECT_0);
  return std::size_t(r);
}

}  // namespace corvane::os
