// The asynchronous runtime: one io_context run by its worker threads, and a pool for blocking
// work. The program runs one worker: the endpoint's socket is then served by the thread that
// waits on it, where several workers hand every ready socket and every queued datagram on to
// another, sleeping worker (that hand-off cost a loaded tunnel half its rate). Nothing on the
// runtime blocks; blocking work goes to the pool. Lives for the whole process (tests: for the whole
// test); everything spawned on it must end before it is destroyed, or is destroyed unfinished with
// it.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>

#include <thread>
#include <vector>

namespace corvane::runtime {

class Runtime {
 public:
  explicit Runtime(unsigned workers = 1, unsigned blocking_threads = 4);
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  ~Runtime();

  asio::any_io_executor executor() { return io_.get_executor(); }
  asio::io_context& context() { return io_; }
  asio::thread_pool& blocking() { return pool_; }

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  asio::thread_pool pool_;
  std::vector<std::thread> threads_;
};

}  // namespace corvane::runtime
