// Inside of the shell; shared by its source files, never included by the program.
//
// Everything here lives on the main thread. Replies and events from other threads reach it only
// through `post_to_main`, which finds the shell through a weak reference.
#pragma once

#include <webkit2/webkit2.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "shell/bridge.h"
#include "shell/shell.h"
#include "shell/single_instance.h"
#include "shell/window_icons.h"

namespace corvane::shell {

struct WebWindow {
  Shell::Impl* shell = nullptr;
  std::string label;
  GtkWindow* window = nullptr;  // owned by GTK as a toplevel; destroyed with the loop's end
  WebKitWebView* view = nullptr;
  // Counts committed loads: a reply for a call from an earlier document is dropped.
  std::uint64_t generation = 0;
};

struct Shell::Impl : std::enable_shared_from_this<Shell::Impl> {
  Impl(AppContext c, ShellHooks h);
  ~Impl();

  AppContext context;
  ShellHooks hooks;
  std::string html_policy;  // the content policy header of HTML responses
  WindowIcons icons;

  WebKitWebContext* web_context = nullptr;  // owned; made with the first window
  std::map<std::string, std::unique_ptr<WebWindow>, std::less<>> windows;

  // The text this process last put on the clipboard, handed over at the end.
  std::optional<std::string> copied_text;

  bool loop_running = false;
  bool exit_requested = false;
  int exit_code = 0;
  std::optional<Error> setup_error;

  WebWindow* find(std::string_view label);
  Result<void> ensure_web_context(const std::filesystem::path& data_dir);
  void on_message(WebWindow& w, std::string_view text);
  void deliver_reply(const std::string& label, std::uint64_t generation, std::uint64_t id, bool ok,
                     const std::string& payload);
  void deliver_event(const std::string& event, const std::string& payload_json);
  void quit(int code);
};

Reply make_reply(std::weak_ptr<Shell::Impl> shell, const WebWindow& w, std::uint64_t id);

// The URI scheme of the program's pages: serves `impl.context.assets`.
void serve_page_request(WebKitURISchemeRequest* request, Shell::Impl& impl);

}  // namespace corvane::shell
