// corvane: the program with its window.
//
// run_main: data folder; "--purge" removes every system change and ends the
// process; language and theme overrides, logging, settings and App; the
// application context on its own thread; then the shell with the command
// handler, the setup callback (window `main`, state push), the close handler
// (a running network is stopped before the process ends) and the second-start
// callback, and its event loop.
#include <unistd.h>

#include <cstdio>
#include <mutex>

#include "base/json_value.h"
#include "main/app.h"
#include "main/commands.h"
#include "main/network_control.h"
#include "main/push_state.h"
#include "main/startup.h"
#include "runtime/spawn.h"
#include "shell/app_context.h"
#include "shell/shell.h"
#include "shell/window_settings.h"

namespace corvane {
namespace {

[[noreturn]] void fatal(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
  ::_exit(1);
}

// Stops the node, then ends the event loop; the window stays hidden.
asio::awaitable<void> exit_after_stop(std::shared_ptr<App> app, shell::Shell* window_shell) {
  co_await stop_node(app);
  window_shell->exit(0);
}

int run_main(int argc, char** argv) {
  const ProgramStart start = start_program(argc, argv);
  const std::vector<std::string>& args = start.args;
  const std::filesystem::path& data_dir = start.data_dir;
  const std::shared_ptr<App>& app = start.app;

  auto context = shell::build_app_context_on_own_thread();
  if (!context) fatal(context.error().to_string());

  // The hooks run only inside run(), when `window_shell` is set.
  shell::Shell* window_shell = nullptr;
  CommandHost host;
  host.write_clipboard = [&window_shell](std::string_view text) {
    return window_shell->copy_text(text);
  };

  shell::ShellHooks hooks;
  hooks.invoke = [app, &host](const shell::InvokeRequest& request, shell::Reply reply) {
    auto args_value = json::parse(request.args_json);
    if (!args_value) {
      reply.reject("invalid args for command `" + request.command +
                   "`: " + args_value.error().to_string());
      return true;
    }
    return invoke_command(app, host, request.command, *args_value, [reply](Reply r) {
      if (r)
        reply.resolve(std::move(*r));
      else
        reply.reject(std::move(r.error()));
    });
  };
  hooks.on_setup = [app, &window_shell, data_dir]() -> Result<void> {
    auto built = window_shell->create_window(shell::main_window_settings(data_dir, app->theme));
    if (!built) return built;
    shell::Shell* s = window_shell;
    runtime::spawn(app->runtime.executor(),
                   push_state_loop(app,
                                   [s](std::string_view event, const std::string& payload) {
                                     s->emit(std::string(event), payload);
                                   }),
                   "push_state_loop");
    return {};
  };
  hooks.on_close_requested = [app, &window_shell](std::string_view window) {
    bool running;
    {
      std::lock_guard lock(app->session_mu);
      running = app->session.has_value();
    }
    if (!running) return true;
    window_shell->hide_window(window);
    runtime::spawn(app->runtime.executor(), exit_after_stop(app, window_shell), "exit_after_stop");
    return false;
  };
  // A second start changes nothing here; its arguments are dropped unread.
  hooks.on_second_start = [&window_shell](std::vector<std::string>, std::string) {
    window_shell->focus_window("main");
  };

  shell::Shell s(std::move(*context), std::move(hooks));
  window_shell = &s;
  auto code = s.run(args);
  if (!code) fatal("Corvane konnte nicht gestartet werden: " + code.error().to_string());
  std::fflush(stdout);
  // Node tasks may still be winding down on the runtime; the process ends with the loop.
  ::_exit(*code);
}

}  // namespace
}  // namespace corvane

int main(int argc, char** argv) {
  return corvane::run_main(argc, argv);
}
