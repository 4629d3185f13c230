// Waiting for the first of several activities. All start together; the first to finish wins and
// the others are cancelled and awaited before first_of returns, so they may borrow the caller's
// locals. Which activity is started (and so checked) first is chosen at random each time, so that
// none of several activities that are ready at once is always preferred.
//
//   auto [index, value] = co_await first_of<Result<void>>({outgoing(), incoming(), closure()});
//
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
#include <random>
#include <tuple>
#include <utility>

namespace corvane::runtime {

namespace detail {

inline std::size_t random_below(std::size_t n) {
  thread_local std::minstd_rand rng{std::random_device{}()};
  return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
}

template <class T, std::size_t N, std::size_t... I>
asio::awaitable<std::pair<std::size_t, T>> first_of_impl(std::array<asio::awaitable<T>, N> ops,
                                                         std::index_sequence<I...>) {
  const std::size_t start = random_below(N);
  auto ex = co_await asio::this_coro::executor;
  auto result =
      co_await asio::experimental::make_parallel_group(
          asio::co_spawn(ex, std::move(ops[(start + I) % N]), asio::experimental::deferred)...)
          .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  // result: completion order, then (exception, value) per activity in launch order.
  const std::size_t winner = std::get<0>(result)[0];
  std::exception_ptr error;
  T value{};
  ((I == winner
        ? (error = std::get<1 + 2 * I>(result), value = std::move(std::get<2 + 2 * I>(result)), 0)
        : 0),
   ...);
  if (error) std::rethrow_exception(error);
  co_return std::pair<std::size_t, T>{(start + winner) % N, std::move(value)};
}

}  // namespace detail

// The index (into `ops`) and value of the activity that finished first; its exception, if it
// threw one, is rethrown.
template <class T, std::size_t N>
asio::awaitable<std::pair<std::size_t, T>> first_of(std::array<asio::awaitable<T>, N> ops) {
  static_assert(N >= 1);
  return detail::first_of_impl<T, N>(std::move(ops), std::make_index_sequence<N>{});
}

}  // namespace corvane::runtime
