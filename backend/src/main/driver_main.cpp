// corvane-driver: the application core without its window, for tests.
//
//   corvane-driver [--data-dir DIR] [the program's own arguments]
//
// Start-up as the program's, except that --data-dir replaces the choice of the
// data folder and the log goes to standard error. Instead of the window it
// reads standard input: one request a line, {"id":N,"cmd":"NAME","args":{...}},
// answered by one line {"id":N,"ok":REPLY} or {"id":N,"err":"TEXT"}. Every
// state event is a line {"event":"state","payload":SNAPSHOT}; copy_text writes
// {"event":"clipboard","text":"..."}. The end of input is the window's close
// request: once every request read so far is answered, the running network is
// stopped, then the driver exits 0.
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <mutex>
#include <string>

#include "base/json_read.h"
#include "base/json_value.h"
#include "base/json_writer.h"
#include "main/app.h"
#include "main/commands.h"
#include "main/data_dir.h"
#include "main/driver_request.h"
#include "main/network_control.h"
#include "main/push_state.h"
#include "main/startup.h"
#include "main/stdin_lines.h"
#include "runtime/spawn.h"

namespace corvane {
namespace {

// Standard output, one whole line per write, from any thread.
class Lines {
 public:
  void write(const std::string& line) {
    std::lock_guard lock(mu_);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }

 private:
  std::mutex mu_;  // guards: stdout
};

std::string error_line(const std::string& id, std::string_view text) {
  std::string line = "{\"id\":" + id + ",\"err\":";
  json::append_string(line, text);
  return line + "}";
}

// Requests read but not yet answered. At the end of input the driver waits for
// them, so that a script which writes its requests and closes its end still
// gets every reply.
class Pending {
 public:
  void add() {
    std::lock_guard lock(mu_);
    ++count_;
  }
  void done() {
    std::lock_guard lock(mu_);
    if (--count_ == 0) idle_.notify_all();
  }
  void wait_idle() {
    std::unique_lock lock(mu_);
    idle_.wait(lock, [this] { return count_ == 0; });
  }

 private:
  std::mutex mu_;  // guards: count_
  std::condition_variable idle_;
  std::size_t count_ = 0;
};

// The answer to one request: written once by `send`, or, when the command ends
// without answering (a task that failed), as an error when the last holder goes.
class Answer {
 public:
  Answer(std::shared_ptr<Lines> out, std::string id, Pending& pending)
      : out_(std::move(out)), id_(std::move(id)), pending_(pending) {
    pending_.add();
  }
  Answer(const Answer&) = delete;
  Answer& operator=(const Answer&) = delete;
  ~Answer() {
    if (!answered_.exchange(true)) out_->write(error_line(id_, "the command gave no reply"));
    pending_.done();
  }

  void send(const std::string& line) {
    if (!answered_.exchange(true)) out_->write(line);
  }
  const std::string& id() const { return id_; }

 private:
  std::shared_ptr<Lines> out_;
  const std::string id_;
  Pending& pending_;
  std::atomic<bool> answered_{false};
};

void handle_line(const std::shared_ptr<App>& app, const CommandHost& host,
                 const std::shared_ptr<Lines>& out, Pending& pending, const std::string& line) {
  auto request = read_driver_request(line);
  if (!request) {
    out->write(error_line(request.error().id, request.error().text));
    return;
  }
  const std::string& id = request->id;
  // Held here too, so that an unknown command is answered below and not as "no reply".
  auto answer = std::make_shared<Answer>(out, id, pending);
  const bool handled =
      invoke_command(app, host, request->cmd, request->args, [answer](Reply reply) {
        if (reply)
          answer->send("{\"id\":" + answer->id() + ",\"ok\":" + *reply + "}");
        else
          answer->send(error_line(answer->id(), reply.error()));
      });
  if (!handled) answer->send(error_line(id, "unknown command `" + request->cmd + "`"));
}

int run_driver(int argc, char** argv) {
  std::vector<std::string> args = process_arguments(argc, argv);
  std::filesystem::path data_dir;
  if (args.size() >= 3 && args[1] == "--data-dir") {
    data_dir = args[2];
    args.erase(args.begin() + 1, args.begin() + 3);
    std::error_code ec;
    std::filesystem::create_directories(data_dir, ec);
  } else {
    data_dir = choose_data_dir();
  }

  purge_if_asked(data_dir, args);
  runtime::Runtime rt;
  std::shared_ptr<App> app = start_up(data_dir, args, rt, log::Output::standard_error);
  auto out = std::make_shared<Lines>();

  runtime::spawn(rt.executor(),
                 push_state_loop(app,
                                 [out](std::string_view event, const std::string& payload) {
                                   std::string line = "{\"event\":";
                                   json::append_string(line, event);
                                   out->write(line + ",\"payload\":" + payload + "}");
                                 }),
                 "push_state_loop");

  CommandHost host;
  host.write_clipboard = [out](std::string_view text) -> Result<void> {
    std::string line = "{\"event\":\"clipboard\",\"text\":";
    json::append_string(line, text);
    out->write(line + "}");
    return {};
  };

  Pending pending;
  StdinLines input;
  std::string line;
  while (input.next(line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    handle_line(app, host, out, pending, line);
  }
  pending.wait_idle();

  // The close request. Stopping also waits for a start still in progress.
  std::promise<void> stopped;
  runtime::spawn(
      rt.executor(),
      [](std::shared_ptr<App> a, std::promise<void>& done) -> asio::awaitable<void> {
        co_await stop_node(a);
        done.set_value();
      }(app, stopped),
      "exit_after_stop");
  stopped.get_future().wait();
  std::fflush(stdout);
  log::app()->flush();
  // Node tasks may still be winding down on the runtime; the process ends here as the window's
  // would.
  ::_exit(0);
}

}  // namespace
}  // namespace corvane

int main(int argc, char** argv) {
  return corvane::run_driver(argc, argv);
}
