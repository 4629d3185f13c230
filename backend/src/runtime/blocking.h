// Blocking work (adapter calls that run system commands) on the runtime's thread pool, awaited
// from a task without blocking a runtime thread.
//
//   Result<Result<void>> r = co_await run_blocking(pool, [tun] { return tun->set_ip(ip); });
//   // outer error: the job itself did not complete
#pragma once

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

#include <exception>
#include <optional>
#include <string>
#include <type_traits>

#include "base/error.h"

namespace corvane::runtime {

namespace detail {
// A plain coroutine, not a capturing lambda: g++ 12 mishandles closures that are temporaries in a
// co_await expression.
template <class F, class R>
asio::awaitable<void> run_job(F* job, std::optional<R>* value, std::exception_ptr* thrown) {
  try {
    value->emplace((*job)());
  } catch (...) {
    *thrown = std::current_exception();
  }
  co_return;
}
}  // namespace detail

// The job's value, or an error when it threw instead of completing. The awaiting task resumes on
// its own executor.
template <class F>
asio::awaitable<Result<std::invoke_result_t<F&>>> run_blocking(asio::thread_pool& pool, F job) {
  using R = std::invoke_result_t<F&>;
  static_assert(!std::is_void_v<R>, "a blocking job returns a value");
  std::exception_ptr thrown;
  std::optional<R> value;
  asio::awaitable<void> work = detail::run_job<F, R>(&job, &value, &thrown);
  co_await asio::co_spawn(pool, std::move(work), asio::use_awaitable);
  if (value) co_return std::move(*value);
  std::string what = "unbekannte Ausnahme";
  try {
    std::rethrow_exception(thrown);
  } catch (const std::exception& x) {
    what = x.what();
  } catch (...) {
  }
  co_return fail(Error(what).context("Hintergrundaufgabe nicht abgeschlossen"));
}

}  // namespace corvane::runtime
