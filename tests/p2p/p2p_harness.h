// Test harness: an io_context run by two threads, and two endpoints on loopback
// that know each other's address.
#pragma once

#include <gtest/gtest.h>
#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/use_future.hpp>

#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "p2p/endpoint.h"
#include "p2p/rendezvous/lookup.h"

namespace corvane::p2p::test {

inline const std::string kCtrl = "corvane/ctrl/1";
inline const std::string kMesh = "corvane/mesh/1";

class Runtime {
 public:
  explicit Runtime(int threads = 2) : work_(asio::make_work_guard(io_)) {
    for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  ~Runtime() {
    work_.reset();
    io_.stop();
    for (auto& t : threads_) t.join();
  }
  asio::any_io_executor ex() { return io_.get_executor(); }

  // Runs `t` to completion on the io_context; fails the test after `limit`.
  template <typename T>
  T run(task<T> t, std::chrono::seconds limit = std::chrono::seconds(30)) {
    auto f = start(std::move(t));
    if (f.wait_for(limit) != std::future_status::ready) {
      ADD_FAILURE() << "operation did not finish within " << limit.count() << " s";
      std::abort();  // the coroutine still refers to the caller's frame
    }
    return f.get();
  }
  // co_spawn's own future needs a default-constructible result; this does not.
  template <typename T>
  std::future<T> start(task<T> t) {
    auto p = std::make_shared<std::promise<T>>();
    auto f = p->get_future();
    asio::co_spawn(
        io_,
        [](task<T> t, std::shared_ptr<std::promise<T>> p) -> task<void> {
          if constexpr (std::is_void_v<T>) {
            co_await std::move(t);
            p->set_value();
          } else {
            p->set_value(co_await std::move(t));
          }
        }(std::move(t), p),
        [p](std::exception_ptr e) {
          if (e) p->set_exception(e);
        });
    return f;
  }

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
};

inline task<void> sleep_for(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
}

struct Side {
  SecretKey key = SecretKey::generate();
  std::shared_ptr<StaticLookup> lookup = std::make_shared<StaticLookup>();
  std::optional<Endpoint> ep;
};

// Binds `s` on 127.0.0.1 with `alpns`.
inline void bind_side(
    Runtime& rt, Side& s, std::vector<std::string> alpns, BindOptions o = [] {
      BindOptions b;
      b.bind_address = "127.0.0.1:0";
      return b;
    }()) {
  auto e = Endpoint::bind(rt.ex(), s.key, {}, s.lookup, std::move(alpns), o);
  ASSERT_TRUE(e) << e.error().to_string();
  s.ep.emplace(std::move(*e));
}

// Lets each side reach the other.
inline void introduce(Side& a, Side& b) {
  a.lookup->add(b.ep->id(), b.ep->local_address());
  b.lookup->add(a.ep->id(), a.ep->local_address());
}

}  // namespace corvane::p2p::test
