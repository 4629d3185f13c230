// Waiting for the first of several activities. All start together; the first to finish wins and
// the others are cancelled and awaited before first_of returns, so they may borrow the caller's
// locals. Which activity is started (and so checked) first is chosen at random each time, so that
// none of several activities that are ready at once is always preferred.
//
//   auto ended = co_await first_of(send_queued(queue, out), read_and_ignore(in), conn.closed());
//   if (ended.index() == 2) ...   // std::get<2>(ended) is the closure's value
//
// The activities may return different types; one that returns nothing gives std::monostate.
// The awaiting coroutine must run on a strand (runtime::spawn gives each task one), so that the
// activities and their cancellation never run on two threads at once.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/experimental/deferred.hpp>
#include <asio/experimental/parallel_group.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <array>
#include <cstddef>
#include <exception>
#include <optional>
#include <random>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

namespace corvane::runtime {

template <class T>
using ValueOf = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

// The winner's alternative holds its value; index() tells which activity won.
template <class... T>
using FirstOf = std::variant<ValueOf<T>...>;

namespace detail {

inline std::size_t random_below(std::size_t n) {
  thread_local std::minstd_rand rng{std::random_device{}()};
  return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
}

// One activity's result as the alternative `I` of the common type `V`.
template <std::size_t I, class V, class T>
asio::awaitable<V> as_alternative(asio::awaitable<T> op) {
  if constexpr (std::is_void_v<T>) {
    co_await std::move(op);
    co_return V(std::in_place_index<I>);
  } else {
    T value = co_await std::move(op);
    co_return V(std::in_place_index<I>, std::move(value));
  }
}

template <class V, std::size_t N, std::size_t... I>
asio::awaitable<V> race(std::array<asio::awaitable<V>, N> ops, std::index_sequence<I...>) {
  const std::size_t start = random_below(N);
  auto ex = co_await asio::this_coro::executor;
  auto result =
      co_await asio::experimental::make_parallel_group(
          asio::co_spawn(ex, std::move(ops[(start + I) % N]), asio::experimental::deferred)...)
          .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  // result: completion order, then (exception, value) per activity in launch order.
  const std::size_t winner = std::get<0>(result)[0];
  std::exception_ptr error;
  std::optional<V> value;
  ((I == winner ? (error = std::get<1 + 2 * I>(result),
                   value.emplace(std::move(std::get<2 + 2 * I>(result))), 0)
                : 0),
   ...);
  if (error) std::rethrow_exception(error);
  co_return std::move(*value);
}

template <class... T, std::size_t... I>
asio::awaitable<FirstOf<T...>> first_of_impl(std::index_sequence<I...>, asio::awaitable<T>... ops) {
  using V = FirstOf<T...>;
  std::array<asio::awaitable<V>, sizeof...(T)> wrapped{as_alternative<I, V>(std::move(ops))...};
  V won = co_await race<V, sizeof...(T)>(std::move(wrapped), std::index_sequence<I...>{});
  co_return won;
}

}  // namespace detail

// The value of the activity that finished first, as its alternative; its exception, if it threw
// one, is rethrown.
template <class... T>
asio::awaitable<FirstOf<T...>> first_of(asio::awaitable<T>... ops) {
  static_assert(sizeof...(T) >= 1);
  return detail::first_of_impl<T...>(std::index_sequence_for<T...>{}, std::move(ops)...);
}

}  // namespace corvane::runtime
