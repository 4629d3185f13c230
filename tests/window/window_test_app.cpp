// The shell with a scripted command handler, for the window test (linked once with the test's
// page and once with the program's own): get_state answers a JSON
// object, bump changes it and emits `state` from another thread, report prints what the page saw.
// Every line it prints starts with a word the test waits for.
//
//   window_test_app DATA_DIR [--theme light|dark] [--close-at-once] [--slow-stop]
#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "shell/shell.h"

using namespace corvane;
using namespace corvane::shell;
using namespace std::chrono_literals;

namespace {

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

std::atomic<int> counter{1};

// Asks the page to put a confirmation box up once it has reported.
bool ask_confirmation = false;

std::string state_json() {
  return nlohmann::json{{"counter", counter.load()}, {"name", "Ada"}, {"confirm", ask_confirmation}}
      .dump();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  if (argc < 2) return 2;
  const std::string data_dir = argv[1];
  std::optional<std::string> theme;
  bool close_at_once = false;
  auto stop_time = 300ms;
  for (int i = 2; i < argc; ++i) {
    if (args[i] == "--theme" && i + 1 < argc) theme = args[i + 1];
    if (args[i] == "--close-at-once") close_at_once = true;
    if (args[i] == "--confirm") ask_confirmation = true;
    // A stop that takes as long as closing the connections and removing the adapter may.
    if (args[i] == "--slow-stop") stop_time = 3s;
  }

  auto context = build_app_context_on_own_thread();
  if (!context) {
    say("FATAL " + context.error().to_string());
    return 1;
  }
  Shell* shell_ptr = nullptr;
  ShellHooks hooks;
  hooks.on_setup = [&]() -> Result<void> {
    say("SETUP");
    return shell_ptr->create_window(main_window_settings(data_dir, theme));
  };
  hooks.invoke = [&](const InvokeRequest& r, Reply reply) {
    if (r.command != "report") say("INVOKE " + r.command + " " + r.args_json);
    if (r.command == "get_state") {
      reply.resolve(state_json());
    } else if (r.command == "bump") {
      // As the runtime would: the change, the event and the reply come from another thread.
      int by = nlohmann::json::parse(r.args_json).value("by", 1);
      std::thread([by, reply, shell_ptr] {
        std::this_thread::sleep_for(20ms);
        counter += by;
        reply.resolve("null");
        std::this_thread::sleep_for(50ms);
        shell_ptr->emit("state", state_json());
      }).detach();
    } else if (r.command == "fail_please") {
      reply.reject("Absichtlich fehlgeschlagen: mit „Grund“");
    } else if (r.command == "drop_reply") {
      // The handler forgets to answer; the page must not hang.
    } else if (r.command == "copy_text") {
      auto text = nlohmann::json::parse(r.args_json).at("text").get<std::string>();
      if (auto c = shell_ptr->copy_text(text); !c) {
        reply.reject(c.error().to_string());
        return true;
      }
      gtk_clipboard_request_text(
          gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
          [](GtkClipboard*, const gchar* t, gpointer) {
            say(std::string("CLIPBOARD ") + (t ? t : ""));
          },
          nullptr);
      reply.resolve("null");
    } else if (r.command == "report") {
      say("REPORT " + r.args_json);
      reply.resolve("null");
    } else {
      return false;
    }
    return true;
  };
  hooks.on_close_requested = [&](std::string_view window) {
    say("CLOSE_REQUESTED " + std::string(window));
    if (close_at_once) return true;
    // As with a network running: hide now, stop in the background, then end with 0.
    shell_ptr->hide_window(window);
    std::thread([shell_ptr, stop_time] {
      std::this_thread::sleep_for(stop_time);
      say("STOPPED");
      shell_ptr->exit(0);
    }).detach();
    return false;
  };
  hooks.on_second_start = [&](std::vector<std::string> a, std::string cwd) {
    say("SECOND_START " + nlohmann::json{{"args", a}, {"cwd", cwd}}.dump());
    shell_ptr->focus_window("main");
  };

  Shell shell(std::move(*context), std::move(hooks));
  shell_ptr = &shell;
  auto code = shell.run(args);
  if (!code) {
    say("FATAL " + code.error().to_string());
    return 1;
  }
  say("EXIT " + std::to_string(*code));
  return *code;
}
