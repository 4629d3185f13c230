// The web-view application shell on GTK 3 and WebKitGTK 4.1: windows that show the embedded page
// under its content policy, the `__SHELL__` bridge to the program's commands and events, the
// single-instance handover, the clipboard and the window icons.
//
// Threads: `run` and every hook run on the main thread (the GTK event loop). `Reply`, `emit` and
// `exit` may be used from any thread; they hand their work to the main loop.
//
// Use: the context from `build_app_context_on_own_thread`, hooks whose `on_setup` calls
// `create_window(main_window_settings(data_dir, theme))`, whose `on_second_start` calls
// `focus_window("main")`, and whose `on_close_requested` either allows the close or hides the
// window and later calls `exit(0)`; then `return *shell.run(args)`.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "shell/app_context.h"
#include "shell/shell_hooks.h"
#include "shell/window_settings.h"

namespace corvane::shell {

class Shell {
 public:
  Shell(AppContext context, ShellHooks hooks);
  ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // 1. Single instance: when another process of this identifier runs, hands `args` and the
  //    working folder to it and returns 0 before anything of GTK exists.
  // 2. Starts GTK, serves later starts, runs `on_setup` once the loop has started.
  // 3. Runs the loop until `exit` or until the last window is closed (code 0).
  // Fails when the display cannot be opened, the single-instance folder is unusable, or
  // `on_setup` fails (with its error).
  Result<int> run(const std::vector<std::string>& args);

  // Main thread. Builds and shows a window on the page `settings.page`.
  Result<void> create_window(const WindowSettings& settings);
  // Main thread. Writes `text` (UTF-8) to the clipboard.
  Result<void> copy_text(std::string_view text);
  // Main thread. False when no window has the label.
  bool hide_window(std::string_view label);
  // Unminimises, then focuses; a window hidden with `hide_window` stays hidden.
  bool focus_window(std::string_view label);

  // Any thread. Sends the event to the page of every window; `payload_json` is JSON text.
  void emit(std::string event, std::string payload_json);
  // Any thread. Ends the event loop; `run` returns `code`.
  void exit(int code);

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace corvane::shell
