// Completion handler for spawned coroutines: a coroutine that ends by an
// exception is logged under the layer's target, never silently lost.
#pragma once

#include <exception>

#include "base/log.h"

namespace corvane::p2p {

inline auto log_failure(const char* what) {
  return [what](std::exception_ptr e) {
    if (!e) return;
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& x) {
      log::get(log::kTargetP2p)->error("{} failed: {}", what, x.what());
    } catch (...) {
      log::get(log::kTargetP2p)->error("{} failed", what);
    }
  };
}

}  // namespace corvane::p2p
