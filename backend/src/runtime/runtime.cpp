/*
 * Runs one io_context on several worker threads beside a pool for blocking work, and winds both
 * down in order.
 */
#include "runtime/runtime.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>

namespace corvane::runtime {

Runtime::Runtime(unsigned workers, unsigned blocking_threads)
    : work_(asio::make_work_guard(io_)), pool_(blocking_threads) {
  threads_.reserve(workers);
  for (unsigned i = 0; i < workers; ++i) {
    try {
      threads_.emplace_back([this] { io_.run(); });
    } catch (const std::system_error&) {
      std::fputs("Thread konnte nicht gestartet werden\n", stderr);
      std::abort();
    }
  }
}

Runtime::~Runtime() {
  work_.reset();
  // Without the stop, a pending timer or read could keep run() from returning and block the joins.
  io_.stop();
  for (auto& t : threads_) t.join();
  pool_.stop();
  pool_.join();
}

}  // namespace corvane::runtime
