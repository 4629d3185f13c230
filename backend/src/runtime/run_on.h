// Running a coroutine on a strand for a caller on another executor.
//
// An object whose state only its strand touches (an ngtcp2 connection, an endpoint) runs each
// public operation's body there through run_on(). Cancelling the caller (a deadline, `a || b`,
// a task group) is forwarded to the strand by a post, because asio would otherwise run the
// cancellation handler on the caller's thread while the strand may be using the same timer.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <memory>
#include <type_traits>

namespace corvane::runtime {

using Strand = asio::strand<asio::any_io_executor>;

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

}  // namespace corvane::runtime
