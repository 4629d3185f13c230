// Completion handler for spawned coroutines: a coroutine that ends by an
// exception is logged, never silently lost.
#pragma once

#include <spdlog/spdlog.h>

#include <exception>

namespace corvane::p2p {

inline auto log_failure(const char* what) {
  return [what](std::exception_ptr e) {
    if (!e) return;
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& x) {
      spdlog::error("{} failed: {}", what, x.what());
    } catch (...) {
      spdlog::error("{} failed", what);
    }
  };
}

}  // namespace corvane::p2p
