// An unnamed auto-reset event: signalled by `set`, reset by the wait that reports it.
#pragma once

#include "base/error.h"
#include "os/wait.h"

namespace corvane::os {

class Event {
 public:
  // Not signalled at first.
  static Result<Event> create();

  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;
  Event(Event&& other) noexcept;
  Event& operator=(Event&& other) noexcept;
  ~Event();

  // False when the system refused.
  bool set();
  WaitHandle handle() const { return handle_; }
  // Closes the handle now and tells whether the system closed it cleanly.
  Result<void> close();

 private:
  explicit Event(WaitHandle handle) : handle_(handle), open_(true) {}

  WaitHandle handle_ = 0;
  bool open_ = false;
};

}  // namespace corvane::os
