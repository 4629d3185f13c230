/*
 * Backs Clock with a fresh asio timer for each sleep, so concurrent sleeps share no state, through
 * one instance built on first use.
 */
#include "runtime/clock.h"

#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace corvane::runtime {

namespace {

class SteadyClock final : public Clock {
 public:
  time_point now() const override { return std::chrono::steady_clock::now(); }

  asio::awaitable<bool> sleep_until(time_point at) override {
    asio::steady_timer timer(co_await asio::this_coro::executor, at);
    asio::error_code ec;
    // With the error redirected into `ec`, a wait aborted while pending yields false instead of
    // throwing.
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    co_return !ec;
  }
};

}  // namespace

Clock& steady_clock() {
  static SteadyClock clock;
  return clock;
}

}  // namespace corvane::runtime
