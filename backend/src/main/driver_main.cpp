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
// request: the running network is stopped, then the driver exits 0.
#include <unistd.h>

#include <cstdio>
#include <future>
#include <iostream>
#include <mutex>
#include <string>

#include "base/json_read.h"
#include "base/json_value.h"
#include "base/json_writer.h"
#include "main/app.h"
#include "main/commands.h"
#include "main/data_dir.h"
#include "main/network_control.h"
#include "main/push_state.h"
#include "main/startup.h"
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

std::string id_text(const json::Value* id) {
  if (id && id->kind() == json::Value::Kind::unsigned_integer)
    return std::to_string(id->unsigned_integer());
  if (id && id->kind() == json::Value::Kind::negative_integer)
    return std::to_string(id->negative_integer());
  return "null";
}

std::string error_line(const std::string& id, std::string_view text) {
  std::string line = "{\"id\":" + id + ",\"err\":";
  json::append_string(line, text);
  return line + "}";
}

void handle_line(const std::shared_ptr<App>& app, const CommandHost& host,
                 const std::shared_ptr<Lines>& out, const std::string& line) {
  auto doc = json::parse(line);
  if (!doc || doc->kind() != json::Value::Kind::object) {
    out->write(error_line("null", "invalid request: " + (doc ? std::string("expected an object")
                                                             : doc.error().to_string())));
    return;
  }
  const std::string id = id_text(doc->find("id"));
  const json::Value* cmd = doc->find("cmd");
  if (!cmd || cmd->kind() != json::Value::Kind::string) {
    out->write(error_line(id, "invalid request: missing \"cmd\""));
    return;
  }
  static const json::Value kNoArgs = *json::parse("{}");
  const json::Value* args = doc->find("args");
  if (!args || args->is_null()) args = &kNoArgs;
  const bool handled = invoke_command(app, host, cmd->text(), *args, [out, id](Reply reply) {
    if (reply)
      out->write("{\"id\":" + id + ",\"ok\":" + *reply + "}");
    else
      out->write(error_line(id, reply.error()));
  });
  if (!handled) out->write(error_line(id, "unknown command `" + cmd->text() + "`"));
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

  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    handle_line(app, host, out, line);
  }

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
