#include "os/win32/event_win32.h"

#include "os/win32/system_error_win32.h"

namespace corvane::win32 {

Result<Event> Event::create() {
  HANDLE h = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  if (!h) return fail(system_error(GetLastError()).context("CreateEventA failed"));
  return Event(h);
}

Result<void> Event::close() {
  HANDLE h = std::exchange(handle_, nullptr);
  if (h && !CloseHandle(h)) return fail(system_error(GetLastError()));
  return {};
}

Event& Event::operator=(Event&& other) noexcept {
  if (this != &other) {
    if (handle_) CloseHandle(handle_);
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

Event::~Event() {
  if (handle_) CloseHandle(handle_);
}

WaitResult wait_any(HANDLE first, HANDLE second) {
  const HANDLE handles[2] = {first, second};
  DWORD r = WaitForMultipleObjects(2, handles, FALSE, INFINITE);
  if (r == WAIT_OBJECT_0) return {WaitResult::first, r};
  if (r == WAIT_OBJECT_0 + 1) return {WaitResult::second, r};
  if (r == WAIT_FAILED) return {WaitResult::failed, r};
  return {WaitResult::unexpected, r};
}

}  // namespace corvane::win32
