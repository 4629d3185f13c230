#include "os/event.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <unordered_set>
#include <utility>
#include <vector>

#include "os/system_error.h"

namespace corvane::os {

namespace {

// The eventfds of live Events: a wait resets only these, never another descriptor it reports
// (reading a TUN descriptor would swallow a packet).
std::mutex g_events_mutex;  // guards: g_events
std::unordered_set<int> g_events;

bool is_event(int fd) {
  std::lock_guard lock(g_events_mutex);
  return g_events.contains(fd);
}

}  // namespace

Result<Event> Event::create() {
  int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) return fail(system_error(last_error()).context("eventfd"));
  {
    std::lock_guard lock(g_events_mutex);
    g_events.insert(fd);
  }
  return Event(fd);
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
  if (!open_) return false;
  const std::uint64_t one = 1;
  // A counter already at its maximum is still signalled; only a missing descriptor fails.
  return ::write(static_cast<int>(handle_), &one, sizeof one) == sizeof one || errno == EAGAIN;
}

Result<void> Event::close() {
  if (!open_) return {};
  open_ = false;
  const int fd = static_cast<int>(handle_);
  {
    std::lock_guard lock(g_events_mutex);
    g_events.erase(fd);
  }
  if (::close(fd) != 0) return fail(system_error(last_error()));
  return {};
}

Result<std::size_t> wait_any(std::span<const WaitHandle> handles) {
  std::vector<pollfd> fds(handles.size());
  for (std::size_t i = 0; i < handles.size(); ++i)
    fds[i] = {static_cast<int>(handles[i]), POLLIN, 0};
  for (;;) {
    int n = ::poll(fds.data(), fds.size(), -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(system_error(last_error()));
    }
    for (std::size_t i = 0; i < fds.size(); ++i) {
      const short r = fds[i].revents;
      if (r & POLLNVAL) return fail(system_error(EBADF));
      if (!(r & (POLLIN | POLLERR | POLLHUP))) continue;
      if (!is_event(fds[i].fd)) return i;
      std::uint64_t count;
      if (::read(fds[i].fd, &count, sizeof count) == sizeof count) return i;
      // Another waiter took the signal first: this one waits on.
    }
  }
}

}  // namespace corvane::os
