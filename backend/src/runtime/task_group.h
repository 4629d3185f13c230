// The tasks of one owner (a running network), stopped together.
//
//   TaskGroup tasks(executor);
//   tasks.spawn(accept_loop(node), "accept_loop");   // each on a strand of its own
//   tasks.cancel();                                  // every task ends at its next wait
//   co_await tasks.wait();                           // until the last one has ended
//
// cancel() emits asio's terminal cancellation into each task's cancellation slot, on the task's
// strand (a cancellation signal is not thread-safe). The awaited operation fails with
// operation_aborted, and every later co_await of the task throws it, so the task unwinds; an
// operation_aborted that ends a task of a cancelled group is no error and is not logged.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/strand.hpp>

#include <atomic>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <string_view>

#include "runtime/notify.h"

namespace corvane::runtime {

class TaskGroup {
 public:
  explicit TaskGroup(asio::any_io_executor ex);
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  // Starts `task` on a strand of its own. After cancel() the task is dropped unstarted.
  // Thread-safe; a task may spawn into its own group.
  void spawn(asio::awaitable<void> task, std::string_view name);

  // Cancels every running task; once only, never undone. Thread-safe.
  void cancel();
  bool cancelled() const;

  // Completes once no task of the group runs.
  asio::awaitable<void> wait();
  std::size_t running() const;

 private:
  struct Task {
    asio::strand<asio::any_io_executor> strand;
    std::shared_ptr<asio::cancellation_signal> signal;
  };
  struct State {
    // guards: tasks, and the setting of cancelled (read without it)
    mutable std::mutex mu;
    std::atomic<bool> cancelled{false};
    std::list<Task> tasks;
    Notify idle;  // every waiter, each time the last task has ended
  };

  asio::any_io_executor ex_;
  std::shared_ptr<State> s_;  // shared with the completion handlers of the tasks
};

}  // namespace corvane::runtime
