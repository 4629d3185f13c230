// A wake-up for one waiting coroutine that any thread may fire; one wake-up is kept when nobody
// waits yet. The building block of the notification, the mutex and the channel.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/use_awaitable.hpp>

namespace corvane::runtime {

class Wakeup {
 public:
  explicit Wakeup(const asio::any_io_executor& ex) : ch_(ex, 1) {}
  Wakeup(const Wakeup&) = delete;
  Wakeup& operator=(const Wakeup&) = delete;

  // Thread-safe; a second fire before the wait is absorbed by the first.
  void fire() { (void)ch_.try_send(asio::error_code{}, true); }

  // Completes after a fire; throws asio::system_error when the wait itself is cancelled.
  asio::awaitable<void> wait() { (void)co_await ch_.async_receive(asio::use_awaitable); }

 private:
  // A payload beside the error code: asio 1.22 cannot instantiate void(error_code) alone.
  asio::experimental::concurrent_channel<void(asio::error_code, bool)> ch_;
};

}  // namespace corvane::runtime
