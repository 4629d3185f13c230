// Waiting on the endpoint's strand, and running a coroutine there for a caller on
// another executor.
//
// Every ngtcp2 call of an endpoint happens on its strand. A public operation runs
// its body there through run_on(); the body waits for state changes with a
// StrandSignal. Cancelling the caller (a deadline, `a || b`) is forwarded to the
// strand by a post, because asio would otherwise run the cancellation handler
// on the caller's thread while the strand may be using the same timer.
#pragma once

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <memory>
#include <type_traits>

namespace corvane::p2p {

using Strand = asio::strand<asio::any_io_executor>;

// Wakes every coroutine on the strand that waits; each re-checks its own condition.
// Used on the strand only.
class StrandSignal {
 public:
  explicit StrandSignal(const Strand& s) : timer_(s) {
    timer_.expires_at(asio::steady_timer::time_point::max());
  }
  // Returns after the next notify(); throws asio::system_error when the waiting
  // operation itself is cancelled.
  asio::awaitable<void> wait() {
    asio::error_code ec;
    co_await timer_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() != asio::cancellation_type::none) {
      throw asio::system_error(asio::error::operation_aborted);
    }
  }
  void notify() { timer_.cancel(); }

 private:
  asio::steady_timer timer_;
};

template <typename T>
asio::awaitable<T> run_on(Strand strand, asio::awaitable<T> op) {
  auto sig = std::make_shared<asio::cancellation_signal>();
  asio::cancellation_state cs = co_await asio::this_coro::cancellation_state;
  auto outer = cs.slot();
  if (outer.is_connected()) {
    outer.assign([sig, strand](asio::cancellation_type t) {
      asio::post(strand, [sig, t] { sig->emit(t); });
    });
  }
  struct Clear {
    asio::cancellation_slot s;
    ~Clear() {
      if (s.is_connected()) s.clear();
    }
  } clear{outer};
  auto token = asio::bind_cancellation_slot(sig->slot(), asio::use_awaitable);
  if constexpr (std::is_void_v<T>) {
    co_await asio::co_spawn(strand, std::move(op), token);
  } else {
    co_return co_await asio::co_spawn(strand, std::move(op), token);
  }
}

}  // namespace corvane::p2p
