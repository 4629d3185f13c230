// A clock for tests that moves only when the test moves it. Any thread may move it or ask it;
// sleepers wake on their own executors.
#pragma once

#include <chrono>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <system_error>

#include "runtime/clock.h"
#include "runtime/notify.h"

namespace corvane::test {

class ManualClock final : public runtime::Clock {
 public:
  time_point now() const override {
    std::lock_guard lock(mu_);
    return now_;
  }

  asio::awaitable<bool> sleep_until(time_point at) override {
    auto sleeper = std::make_shared<Sleeper>(at);
    {
      std::lock_guard lock(mu_);
      if (at <= now_) co_return true;
      sleepers_.push_back(sleeper);
    }
    changed_.notify_all();
    bool woke = true;
    try {
      co_await sleeper->wake.notified();
    } catch (const std::system_error&) {
      woke = false;  // cancelled
    }
    {
      std::lock_guard lock(mu_);
      sleepers_.remove(sleeper);
    }
    changed_.notify_all();
    co_return woke;
  }

  // Moves the time on by `d` and wakes every sleeper whose time has come.
  void advance(duration d) {
    {
      std::lock_guard lock(mu_);
      now_ += d;
      for (auto it = sleepers_.begin(); it != sleepers_.end();) {
        if ((*it)->at > now_) {
          ++it;
          continue;
        }
        (*it)->wake.notify_one();
        it = sleepers_.erase(it);
      }
    }
    changed_.notify_all();
  }

  // Blocks until exactly `n` sleepers wait, at most `limit`; true when they do.
  bool wait_for_sleepers(std::size_t n,
                         std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, limit, [&] { return sleepers_.size() == n; });
  }

  // How many sleepers wait now.
  std::size_t sleepers() const {
    std::lock_guard lock(mu_);
    return sleepers_.size();
  }

 private:
  struct Sleeper {
    explicit Sleeper(time_point t) : at(t) {}
    time_point at;
    runtime::Notify wake;
  };

  mutable std::mutex mu_;  // guards: now_, sleepers_
  std::condition_variable changed_;
  time_point now_{};
  std::list<std::shared_ptr<Sleeper>> sleepers_;
};

}  // namespace corvane::test
