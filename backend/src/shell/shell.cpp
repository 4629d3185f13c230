/*
 * Runs the application from the single-instance check through the GTK loop to the teardown, and
 * carries calls between the pages and the program. A page's message goes through on_message to the
 * invoke hook, and the answer returns through deliver_reply as a script run in the window that
 * asked. Events and exit requests are queued on the main loop first, so the window records and
 * exit flags are touched there without a lock. quit records the exit state that run reads before
 * and after the loop.
 */
#include "shell/shell.h"

#include <clocale>
#include <filesystem>

#include "shell/bridge.h"
#include "shell/clipboard_handover.h"
#include "shell/content_policy.h"
#include "shell/main_loop.h"
#include "shell/shell_impl.h"

namespace corvane::shell {

// html_policy and icons read the member `context`, not the moved-from `c`, so `context` must stay
// declared before them in the struct.
Shell::Impl::Impl(AppContext c, ShellHooks h)
    : context(std::move(c)),
      hooks(std::move(h)),
      html_policy(compose_content_policy(context.csp, context.script_hashes)),
      icons(context.icons) {}

Shell::Impl::~Impl() {
  if (web_context) g_object_unref(web_context);
}

WebWindow* Shell::Impl::find(std::string_view label) {
  auto it = windows.find(label);
  return it == windows.end() ? nullptr : it->second.get();
}

void Shell::Impl::on_message(WebWindow& w, std::string_view text) {
  auto message = parse_invoke_message(text);
  if (!message) return;  // not from our bridge
  // Made before the checks, so that a refused call is answered the same way as one that ran.
  Reply reply = make_reply(weak_from_this(), w, message->id);
  if (auto refusal = command_refusal(w.label, is_own_page(webkit_web_view_get_uri(w.view)),
                                     context.command_window)) {
    reply.reject(std::move(*refusal));
    return;
  }
  const InvokeRequest request{w.label, message->command, message->args_json};
  // An exception must not unwind through WebKit's C signal emission.
  try {
    // The hook gets a copy of the reply that shares its answer. If it has already answered, the
    // reject here is ignored.
    if (!hooks.invoke || !hooks.invoke(request, reply))
      reply.reject("unknown command " + message->command);
  } catch (const std::exception& e) {
    reply.reject(std::string("command ") + message->command + " failed: " + e.what());
  }
}

void Shell::Impl::deliver_reply(const std::string& label, std::uint64_t generation,
                                std::uint64_t id, bool ok, const std::string& payload) {
  WebWindow* w = find(label);
  // A call made at generation 1 and answered after the next page has committed finds 2 here and is
  // dropped; its id means nothing to the new document.
  if (!w || w->generation != generation) return;  // that document is gone
  const std::string script = reply_script(id, ok, payload);
  webkit_web_view_evaluate_javascript(w->view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

void Shell::Impl::deliver_event(const std::string& event, const std::string& payload_json) {
  const std::string script = emit_script(event, payload_json);
  for (auto& [label, w] : windows) {
    // A foreign page never sees the program's state.
    if (!is_own_page(webkit_web_view_get_uri(w->view))) continue;
    webkit_web_view_evaluate_javascript(w->view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
  }
}

void Shell::Impl::quit(int code) {
  // The first request wins. After `exit(3)`, destroying the last window calls quit(0), which
  // changes nothing, so run still returns 3.
  if (exit_requested) return;
  exit_requested = true;
  exit_code = code;
  if (loop_running) gtk_main_quit();
}

Shell::Shell(AppContext context, ShellHooks hooks)
    : impl_(std::make_shared<Impl>(std::move(context), std::move(hooks))) {}

Shell::~Shell() = default;

Result<int> Shell::run(const std::vector<std::string>& args) {
  Impl& impl = *impl_;
  auto folder = single_instance_folder(impl.context.identifier);
  if (!folder) return fail(std::move(folder.error()).context("single instance"));
  std::error_code ec;
  // With the error code passed in, an unreadable working folder gives an empty string instead of
  // an exception.
  const std::string cwd = std::filesystem::current_path(ec).string();
  auto instance = SingleInstance::acquire(*folder, impl.context.identifier, Handover{args, cwd});
  if (!instance) return fail(std::move(instance.error()).context("single instance"));
  if (!instance->is_primary()) return 0;

  // Names the windows' class for the desktop (WM_CLASS "corvane", "Corvane").
  g_set_prgname(impl.context.package.package_name.c_str());
  g_set_application_name(impl.context.product_name.c_str());
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = std::getenv("DISPLAY");
    return fail(std::string("gtk_init_check failed: cannot open display ") +
                (display ? display : "(DISPLAY unset)"));
  }
  // GTK took the user's locale; numbers the program formats stay in the C form.
  std::setlocale(LC_NUMERIC, "C");

  // The callbacks below hold the shell weakly: one that is still queued when the shell goes
  // neither keeps it alive nor touches freed memory.
  std::weak_ptr<Impl> weak = impl_;
  instance->serve(g_main_context_default(), [weak](Handover h) {
    auto s = weak.lock();
    if (s && s->hooks.on_second_start)
      s->hooks.on_second_start(std::move(h.args), std::move(h.cwd));
  });

  // Queued, so setup runs inside gtk_main, where quit can end the loop. On failure the stored
  // error is what run returns; the code 1 is not seen by the caller.
  post_to_main([weak] {
    auto s = weak.lock();
    if (!s || s->exit_requested || !s->hooks.on_setup) return;
    if (auto r = s->hooks.on_setup(); !r) {
      s->setup_error = std::move(r.error());
      s->quit(1);
    }
  });

  // gtk_main_quit acts only on a running loop, so an exit requested earlier has to skip gtk_main
  // altogether.
  impl.loop_running = !impl.exit_requested;
  if (impl.loop_running) gtk_main();
  impl.loop_running = false;
  // Clipboard text is served by the process that set it, so it is handed over before this one
  // ends.
  if (impl.copied_text) hand_clipboard_over(*impl.copied_text);

  // Destroying a window makes on_destroy erase its map entry, which would break a loop over the
  // map itself; the pointers are therefore collected first.
  std::vector<GtkWidget*> left;
  for (auto& [label, w] : impl.windows) left.push_back(GTK_WIDGET(w->window));
  for (GtkWidget* window : left) gtk_widget_destroy(window);
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);

  if (impl.setup_error) return fail(std::move(*impl.setup_error));
  return impl.exit_code;
}

Result<void> Shell::copy_text(std::string_view text) {
  // The length is passed because a view need not end in a null byte. A null byte inside the text
  // also fails the check.
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
    return fail("the text is not valid UTF-8");
  GdkDisplay* display = gdk_display_get_default();
  GtkClipboard* clipboard =
      display ? gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD) : nullptr;
  if (!clipboard) return fail("the clipboard could not be opened");
  gtk_clipboard_set_text(clipboard, text.data(), static_cast<gint>(text.size()));
  impl_->copied_text = std::string(text);
  return {};
}

bool Shell::hide_window(std::string_view label) {
  WebWindow* w = impl_->find(label);
  if (!w) return false;
  // The record stays in the map, so hiding the last window does not end the loop.
  gtk_widget_hide(GTK_WIDGET(w->window));
  return true;
}

bool Shell::focus_window(std::string_view label) {
  WebWindow* w = impl_->find(label);
  // The result tells whether the label exists, not whether the focus moved: a hidden window also
  // gives true.
  if (!w) return false;
  // A window the program hid (closed while its network stops) is not shown again; a minimised one
  // is still visible to GTK.
  if (!gtk_widget_get_visible(GTK_WIDGET(w->window))) return true;
  gtk_window_deiconify(w->window);
  gtk_window_present(w->window);
  return true;
}

void Shell::emit(std::string event, std::string payload_json) {
  // The strings move into the closure because the caller may be on another thread and gone before
  // the main loop runs it.
  post_to_main([weak = std::weak_ptr<Impl>(impl_), event = std::move(event),
                payload = std::move(payload_json)] {
    if (auto s = weak.lock()) s->deliver_event(event, payload);
  });
}

void Shell::exit(int code) {
  post_to_main([weak = std::weak_ptr<Impl>(impl_), code] {
    if (auto s = weak.lock()) s->quit(code);
  });
}

}  // namespace corvane::shell
