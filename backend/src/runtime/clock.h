// The time that tasks pause by. The program runs on the steady clock; a test hands in a clock
// that it moves by hand, as a sans-I/O piece is handed `now`, so that it proves what does not
// happen by moving time past a constant instead of sleeping past it.
#pragma once

#include <asio/awaitable.hpp>

#include <chrono>

namespace corvane::runtime {

class Clock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  using duration = std::chrono::steady_clock::duration;

  virtual ~Clock() = default;
  virtual time_point now() const = 0;
  // Completes once now() has reached `at`; false when the wait was cancelled.
  virtual asio::awaitable<bool> sleep_until(time_point at) = 0;
  asio::awaitable<bool> sleep_for(duration d) { return sleep_until(now() + d); }
};

// std::chrono::steady_clock with asio's steady_timer; lives for the whole process.
Clock& steady_clock();

}  // namespace corvane::runtime
