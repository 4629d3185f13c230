// Deadlines on awaited operations: the operation races a timer, and the loser is cancelled.
//
//   auto r = co_await with_deadline(10s, read_msg(in));
//   if (!r) return fail(deadline_elapsed());
//   bool closed = co_await with_deadline(2s, endpoint.close());   // an operation without a value
//
// The awaiting coroutine must run on a strand (runtime::spawn gives each task one), so that the
// activities and their cancellation never run on two threads at once.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <chrono>
#include <optional>
#include <type_traits>
#include <variant>

#include "base/error.h"

namespace corvane::runtime {

// The runtime's own error for an operation whose deadline passed.
inline Error deadline_elapsed() {
  return Error("deadline has elapsed", Errc::timed_out);
}

// The operation's value, or none when `d` passed first.
template <class T>
requires(!std::is_void_v<T>) asio::awaitable<std::optional<T>> with_deadline(
    std::chrono::steady_clock::duration d, asio::awaitable<T> op) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  auto r = co_await (std::move(op) || timer.async_wait(asio::use_awaitable));
  if (r.index() == 0) co_return std::optional<T>(std::move(std::get<0>(r)));
  co_return std::nullopt;
}

// True when the operation ended before `d` passed.
inline asio::awaitable<bool> with_deadline(std::chrono::steady_clock::duration d,
                                           asio::awaitable<void> op) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  auto r = co_await (std::move(op) || timer.async_wait(asio::use_awaitable));
  co_return r.index() == 0;
}

// Sleeps for `d`; false when the sleep was cancelled.
inline asio::awaitable<bool> sleep_for(std::chrono::steady_clock::duration d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  asio::error_code ec;
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  co_return !ec;
}

}  // namespace corvane::runtime
