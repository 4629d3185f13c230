// Detached tasks. Nobody awaits them, so an exception that escapes one is logged with the task's
// name instead of vanishing.
//
// Each task runs on a strand of its own. The runtime has several threads, and the pieces that
// race activities against each other (first_of, with_deadline, `||`) need their activities and
// their cancellation on one strand: asio's parallel groups are not thread-safe otherwise.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/strand.hpp>

#include <exception>
#include <string_view>

namespace corvane::runtime {

// Writes an ERROR line naming the task and the exception.
void log_task_exception(std::string_view task, std::exception_ptr e);

inline void spawn(const asio::any_io_executor& ex, asio::awaitable<void> task,
                  std::string_view name) {
  asio::co_spawn(asio::make_strand(ex), std::move(task), [name](std::exception_ptr e) {
    if (e) log_task_exception(name, e);
  });
}

}  // namespace corvane::runtime
