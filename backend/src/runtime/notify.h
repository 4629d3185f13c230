// The runtime's one signal: any thread may notify, coroutines on any executor wait.
// notify_one wakes one waiter or keeps one permit for the next wait (a wake-up, as a channel's
// receiver or a mutex's next holder needs); notify_waiters wakes every waiter registered at that
// moment and keeps nothing (a change that each waiter checks against its own condition).
//
// Registering and waiting are separate steps so that a caller can register, then test a flag,
// then wait, without missing a notify_waiters that falls between the test and the wait:
//
//   auto w = stop.register_waiter(co_await asio::this_coro::executor);
//   if (stopping) co_return false;
//   co_await w.wait();
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/this_coro.hpp>

#include <asio/experimental/concurrent_channel.hpp>
#include <asio/use_awaitable.hpp>

#include <list>
#include <memory>
#include <mutex>

namespace corvane::runtime {

namespace detail {
// One waiting coroutine's wake-up; one fire is kept when nobody waits yet.
class Wakeup {
 public:
  explicit Wakeup(const asio::any_io_executor& ex) : ch_(ex, 1) {}
  Wakeup(const Wakeup&) = delete;
  Wakeup& operator=(const Wakeup&) = delete;

  // Thread-safe; a second fire before the wait is absorbed by the first.
  void fire() { (void)ch_.try_send(asio::error_code{}, true); }

  // Completes after a fire; throws asio::system_error when the wait itself is cancelled.
  asio::awaitable<void> wait() { (void)co_await ch_.async_receive(asio::use_awaitable); }

 private:
  // A payload beside the error code: asio 1.22 cannot instantiate void(error_code) alone.
  asio::experimental::concurrent_channel<void(asio::error_code, bool)> ch_;
};
}  // namespace detail

class Notify {
  struct State {
    explicit State(const asio::any_io_executor& ex) : wake(ex) {}
    detail::Wakeup wake;
    bool notified = false;  // guarded by Notify::mu_
    bool by_one = false;    // the wake-up came from notify_one and carries its permit
    bool consumed = false;  // wait() has returned
  };

 public:
  // One registration. Destroying it unregisters; a notify_one permit that it received but never
  // consumed passes on to the next waiter.
  class Waiter {
   public:
    Waiter(Waiter&& o) noexcept : n_(o.n_), s_(std::move(o.s_)) { o.n_ = nullptr; }
    Waiter& operator=(Waiter&&) = delete;
    Waiter(const Waiter&) = delete;
    ~Waiter() {
      if (n_) n_->unregister(s_);
    }

    // Completes once this registration was notified (at once when it already was).
    asio::awaitable<void> wait() {
      {
        std::lock_guard lock(n_->mu_);
        if (!s_->notified && n_->permit_) {
          n_->permit_ = false;
          s_->notified = true;
        }
        if (s_->notified) {
          s_->consumed = true;
          co_return;
        }
      }
      co_await s_->wake.wait();
      std::lock_guard lock(n_->mu_);
      s_->consumed = true;
    }

   private:
    friend class Notify;
    Waiter(Notify* n, std::shared_ptr<State> s) : n_(n), s_(std::move(s)) {}
    Notify* n_;
    std::shared_ptr<State> s_;
  };

  Notify() = default;
  Notify(const Notify&) = delete;
  Notify& operator=(const Notify&) = delete;

  Waiter register_waiter(const asio::any_io_executor& ex) {
    auto s = std::make_shared<State>(ex);
    std::lock_guard lock(mu_);
    waiters_.push_back(s);
    return Waiter(this, std::move(s));
  }

  // Registers and waits; throws asio::system_error when the wait is cancelled.
  asio::awaitable<void> notified() {
    Waiter w = register_waiter(co_await asio::this_coro::executor);
    co_await w.wait();
  }

  void notify_one() {
    std::lock_guard lock(mu_);
    notify_one_locked();
  }

  void notify_waiters() {
    std::lock_guard lock(mu_);
    for (auto& s : waiters_) {
      if (s->notified) continue;
      s->notified = true;
      s->wake.fire();
    }
  }

 private:
  // guards: permit_, waiters_ and the flags of every State
  std::mutex mu_;
  bool permit_ = false;
  std::list<std::shared_ptr<State>> waiters_;

  void notify_one_locked() {
    for (auto& s : waiters_) {
      if (s->notified) continue;
      s->notified = true;
      s->by_one = true;
      s->wake.fire();
      return;
    }
    permit_ = true;
  }

  void unregister(const std::shared_ptr<State>& s) {
    std::lock_guard lock(mu_);
    waiters_.remove(s);
    if (s->by_one && !s->consumed) notify_one_locked();
  }
};

}  // namespace corvane::runtime
