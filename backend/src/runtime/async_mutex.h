// A mutex whose lock is awaited and may be held across co_await; waiters get it in FIFO order.
//
//   auto guard = co_await start_lock.lock();   // released when `guard` goes
#pragma once

#include <asio/awaitable.hpp>
#include <asio/this_coro.hpp>

#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "runtime/notify.h"

namespace corvane::runtime {

class AsyncMutex {
  struct Waiting {
    Notify granted_signal;  // notify_one: the lock is this waiter's now
    bool granted = false;   // guarded by AsyncMutex::mu_
  };

 public:
  class Guard {
   public:
    Guard(Guard&& o) noexcept : m_(o.m_) { o.m_ = nullptr; }
    Guard& operator=(Guard&& o) noexcept {
      if (this != &o) {
        release();
        m_ = o.m_;
        o.m_ = nullptr;
      }
      return *this;
    }
    Guard(const Guard&) = delete;
    ~Guard() { release(); }

   private:
    friend class AsyncMutex;
    explicit Guard(AsyncMutex* m) : m_(m) {}
    void release() {
      if (m_) m_->unlock();
      m_ = nullptr;
    }
    AsyncMutex* m_;
  };

  AsyncMutex() = default;
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  asio::awaitable<Guard> lock() {
    auto w = std::make_shared<Waiting>();
    {
      std::lock_guard lock(mu_);
      if (!locked_) {
        locked_ = true;
        co_return Guard(this);
      }
      queue_.push_back(w);
    }
    try {
      co_await w->granted_signal.notified();
    } catch (...) {
      // Cancelled while waiting: leave the queue, or pass on a lock that was already handed over.
      bool granted;
      {
        std::lock_guard lock(mu_);
        granted = w->granted;
        if (!granted) std::erase(queue_, w);
      }
      if (granted) unlock();
      throw;
    }
    co_return Guard(this);
  }

  std::optional<Guard> try_lock() {
    std::lock_guard lock(mu_);
    if (locked_) return std::nullopt;
    locked_ = true;
    return Guard(this);
  }

 private:
  // guards: locked_, queue_
  std::mutex mu_;
  bool locked_ = false;
  std::deque<std::shared_ptr<Waiting>> queue_;

  void unlock() {
    std::lock_guard lock(mu_);
    if (queue_.empty()) {
      locked_ = false;
      return;
    }
    auto next = std::move(queue_.front());
    queue_.pop_front();
    next->granted = true;
    next->granted_signal.notify_one();
  }
};

}  // namespace corvane::runtime
