// A child process of the window test: started with its own environment, its standard output
// collected line by line, killed by its pid if the test ends before it does.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace corvane::window_test {

class TestProcess {
 public:
  TestProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env);
  TestProcess(const TestProcess&) = delete;
  TestProcess& operator=(const TestProcess&) = delete;
  ~TestProcess();

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // The first line beginning with `prefix` (without the prefix), waiting up to `timeout`.
  std::optional<std::string> wait_line(const std::string& prefix,
                                       std::chrono::milliseconds timeout);
  bool saw_line(const std::string& prefix);
  std::vector<std::string> lines();

  // The exit code, waiting up to `timeout`; nothing if it still runs or was killed by a signal.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout);

 private:
  void read_loop(int fd);

  pid_t pid_ = -1;
  bool reaped_ = false;
  int status_ = 0;
  std::thread reader_;
  std::mutex mutex_;  // guards: lines_, eof_
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  bool eof_ = false;
};

}  // namespace corvane::window_test
