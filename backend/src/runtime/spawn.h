// Detached tasks. Nobody awaits them, so an exception that escapes one is logged with the task's
// name instead of vanishing.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>

#include <exception>
#include <string_view>

namespace corvane::runtime {

// Writes an ERROR line naming the task and the exception.
void log_task_exception(std::string_view task, std::exception_ptr e);

inline void spawn(const asio::any_io_executor& ex, asio::awaitable<void> task,
                  std::string_view name) {
  asio::co_spawn(ex, std::move(task), [name](std::exception_ptr e) {
    if (e) log_task_exception(name, e);
  });
}

}  // namespace corvane::runtime
