#include "runtime/task_group.h"

#include <asio/bind_cancellation_slot.hpp>
#include <asio/co_spawn.hpp>
#include <asio/experimental/channel_error.hpp>
#include <asio/multiple_exceptions.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>

#include <exception>
#include <string>
#include <system_error>

#include "runtime/spawn.h"

namespace corvane::runtime {

namespace {

// How a cancelled wait fails: a timer or socket operation aborts, a channel's receive is
// cancelled, and `||` or a parallel group passes on the first of its activities' failures.
bool is_cancellation(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::system_error& x) {
    return x.code() == asio::error::operation_aborted ||
           x.code() == asio::experimental::error::channel_cancelled;
  } catch (const asio::multiple_exceptions& x) {
    return is_cancellation(x.first_exception());
  } catch (...) {
    return false;
  }
}

}  // namespace

TaskGroup::TaskGroup(asio::any_io_executor ex)
    : ex_(std::move(ex)), s_(std::make_shared<State>()) {}

void TaskGroup::spawn(asio::awaitable<void> task, std::string_view name) {
  std::list<Task>::iterator entry;
  {
    std::lock_guard lock(s_->mu);
    if (s_->cancelled) return;
    entry = s_->tasks.insert(s_->tasks.end(), Task{asio::make_strand(ex_),
                                                   std::make_shared<asio::cancellation_signal>()});
  }
  auto on_end = [s = s_, entry, signal = entry->signal, name](std::exception_ptr e) {
    bool idle;
    bool cancelled;
    {
      std::lock_guard lock(s->mu);
      s->tasks.erase(entry);
      idle = s->tasks.empty();
      cancelled = s->cancelled.load();
    }
    if (e && !(cancelled && is_cancellation(e))) log_task_exception(name, e);
    if (idle) s->idle.notify_waiters();
  };
  asio::co_spawn(entry->strand, std::move(task),
                 asio::bind_cancellation_slot(entry->signal->slot(), std::move(on_end)));
}

void TaskGroup::cancel() {
  std::lock_guard lock(s_->mu);
  if (s_->cancelled) return;
  s_->cancelled.store(true);
  for (const Task& t : s_->tasks)
    asio::post(t.strand, [signal = t.signal] { signal->emit(asio::cancellation_type::terminal); });
}

bool TaskGroup::cancelled() const {
  return s_->cancelled.load();
}

std::size_t TaskGroup::running() const {
  std::lock_guard lock(s_->mu);
  return s_->tasks.size();
}

asio::awaitable<void> TaskGroup::wait() {
  for (;;) {
    // Registered before the count is read: the last task's end between the two is not missed.
    auto waiter = s_->idle.register_waiter(co_await asio::this_coro::executor);
    if (running() == 0) co_return;
    co_await waiter.wait();
  }
}

}  // namespace corvane::runtime
