// Unnamed auto-reset events and the wait for the first of two handles.
#pragma once

#include <windows.h>

#include <utility>

#include "base/error.h"

namespace corvane::win32 {

class Event {
 public:
  // CreateEventA: no security attributes, auto-reset, not signalled, no name.
  static Result<Event> create();

  // SetEvent; false when the system refused.
  bool set() const { return SetEvent(handle_) != 0; }
  HANDLE handle() const { return handle_; }

  // CloseHandle now, reporting its failure; the destructor closes quietly otherwise.
  Result<void> close();

  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;
  Event(Event&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  Event& operator=(Event&& other) noexcept;
  ~Event();

 private:
  explicit Event(HANDLE h) : handle_(h) {}
  HANDLE handle_ = nullptr;
};

struct WaitResult {
  enum Kind { first, second, failed, unexpected } kind;
  DWORD value;  // what WaitForMultipleObjects returned
};

// WaitForMultipleObjects on {first, second}, wait-any, INFINITE. When both are signalled the
// system reports the lower index, so `first` wins.
WaitResult wait_any(HANDLE first, HANDLE second);

}  // namespace corvane::win32
