// Building a web-view window and the signals of its window and web view: close request, scale
// factor (icons), committed loads (reply generation), confirmation boxes, destruction, and the
// bridge's messages.
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "shell/bridge.h"
#include "shell/preferred_languages.h"
#include "shell/shell_impl.h"

namespace corvane::shell {

namespace {

// Integer division cuts the alpha off: 255 gives 1000 and "1.000", 128 gives 501 and "0.501".
std::string css_colour(Rgba c) {
  char buf[64];
  // Alpha as thousandths by hand: the locale's decimal separator must not reach the CSS.
  const int thousandths = c.a * 1000 / 255;
  std::snprintf(buf, sizeof buf, "rgba(%d,%d,%d,%d.%03d)", c.r, c.g, c.b, thousandths / 1000,
                thousandths % 1000);
  return buf;
}

// FALSE lets GTK carry on and destroy the window, which leads to on_destroy; TRUE stops the close.
// Without a hook the close is allowed.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<WebWindow*>(data);
  const auto& hook = w->shell->hooks.on_close_requested;
  const bool allow = !hook || hook(w->label);
  return allow ? FALSE : TRUE;
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* w = static_cast<WebWindow*>(data);
  // Copied out first, because the erase below frees `w` and the shell is still needed after it.
  Shell::Impl* shell = w->shell;
  // The view goes down after its window; nothing of it may reach the freed record.
  g_signal_handlers_disconnect_by_data(w->view, w);
  g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(w->view), w);
  shell->windows.erase(w->label);
  // Closing the last window ends the loop with 0, unless an earlier exit has already set the code.
  if (shell->windows.empty()) shell->quit(0);
}

void on_scale_factor(GObject* window, GParamSpec*, gpointer data) {
  static_cast<WebWindow*>(data)->shell->icons.apply(GTK_WINDOW(window));
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  // Counted at the commit, when the new document replaces the old one. A load that fails before
  // that leaves the number alone, so replies to the page still showing are delivered.
  if (event == WEBKIT_LOAD_COMMITTED) ++static_cast<WebWindow*>(data)->generation;
}

// The web view would draw its own box, titled with the page's address: the question is ours, so
// it comes in a dialog of this window, titled as the window, with the same text and buttons.
gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
  // FALSE leaves the other kinds of box, such as alerts and prompts, to the web view.
  if (webkit_script_dialog_get_dialog_type(dialog) != WEBKIT_SCRIPT_DIALOG_CONFIRM) return FALSE;
  auto* w = static_cast<WebWindow*>(data);
  GtkWidget* box = gtk_message_dialog_new(
      w->window, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      GTK_MESSAGE_QUESTION, GTK_BUTTONS_OK_CANCEL, "%s", webkit_script_dialog_get_message(dialog));
  gtk_window_set_title(GTK_WINDOW(box), gtk_window_get_title(w->window));
  // Runs a nested main loop until the user answers, so other main-loop work goes on while the
  // page's script waits.
  const gint response = gtk_dialog_run(GTK_DIALOG(box));
  gtk_widget_destroy(box);
  // Closing the box with Escape or from its title bar gives a different response from OK and
  // counts as a refusal.
  webkit_script_dialog_confirm_set_confirmed(dialog, response == GTK_RESPONSE_OK);
  return TRUE;
}

void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* w = static_cast<WebWindow*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  char* text = jsc_value_to_string(value);
  // on_message sees the text only as a view, so the copy made by JSC is freed after it returns.
  w->shell->on_message(*w, text);
  g_free(text);
}

void centre_on_primary_monitor(GtkWindow* window, int width, int height) {
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  // Some displays, Wayland ones among them, report no primary monitor; the first one is taken
  // then. With none at all the window stays where the desktop puts it.
  if (!monitor) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return;
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  // The work area leaves out panels and may start away from 0. A 1280 by 800 window in an area at
  // (0, 32) of 1920 by 1048 goes to x = 320 and y = 32 + 124 = 156.
  gtk_window_move(window, area.x + (area.width - width) / 2, area.y + (area.height - height) / 2);
}

}  // namespace

Result<void> Shell::Impl::ensure_web_context(const std::filesystem::path& data_dir) {
  // The context is shared by the windows, so only the `data_dir` of the window that creates it has
  // an effect.
  if (web_context) return {};
  const std::string data = data_dir.string();
  const std::string cache = (data_dir / "cache").string();
  WebKitWebsiteDataManager* manager = WEBKIT_WEBSITE_DATA_MANAGER(
      g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", data.c_str(),
                   "base-cache-directory", cache.c_str(), nullptr));
  if (!manager) return fail("webkit_website_data_manager_new failed");
  web_context = webkit_web_context_new_with_website_data_manager(manager);
  // The web context holds its own reference to the manager.
  g_object_unref(manager);
  if (!web_context) return fail("webkit_web_context_new_with_website_data_manager failed");
  const std::vector<std::string> languages =
      preferred_languages([](std::string_view name) -> std::optional<std::string> {
        // getenv needs a terminated string, which a view does not promise.
        const char* value = std::getenv(std::string(name).c_str());
        if (!value) return std::nullopt;
        return std::string(value);
      });
  if (!languages.empty()) {
    // The list borrows its pointers from `languages`, which must outlive the call, and ends with a
    // null pointer as the function expects.
    std::vector<const gchar*> list;
    for (const std::string& tag : languages) list.push_back(tag.c_str());
    list.push_back(nullptr);
    webkit_web_context_set_preferred_languages(web_context, list.data());
  }

  const std::string scheme(kScheme);
  // A scheme is registered once per context, which is why this stands here and not in
  // create_window. The handler gets a raw pointer to the Impl.
  webkit_web_context_register_uri_scheme(
      web_context, scheme.c_str(),
      [](WebKitURISchemeRequest* request, gpointer self) {
        serve_page_request(request, *static_cast<Shell::Impl*>(self));
      },
      this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  // Secure, so that the page is not treated as insecure content; CORS-enabled, so that
  // cross-origin requests to the scheme are possible.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  return {};
}

Result<void> Shell::create_window(const WindowSettings& s) {
  Impl& impl = *impl_;
  // The label is the key of the window map. It is checked before anything is built, so a refused
  // call leaves nothing behind.
  if (impl.find(s.label)) return fail("a window labelled " + s.label + " exists already");
  if (auto c = impl.ensure_web_context(s.webview_data_dir); !c)
    return fail(std::move(c.error()).context("building the web view"));

  // The signal handlers below keep the raw address of this record. Moving the unique_ptr into the
  // map at the end does not change that address.
  auto w = std::make_unique<WebWindow>();
  w->shell = &impl;
  w->label = s.label;

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // With this off, the page gets neither the bridge script nor the message handler.
  if (impl.context.global_shell_object) {
    const std::string source(bridge_script());
    // Injected at document start, so the bridge exists before the page's own scripts run, and in
    // the top frame only, so embedded frames do not get it.
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    const std::string handler(kMessageHandler);
    // Connected before the handler is registered, so that no message can arrive unheard. The part
    // after "::" limits the signal to this handler's name.
    g_signal_connect(content, ("script-message-received::" + handler).c_str(),
                     G_CALLBACK(on_script_message), w.get());
    webkit_user_content_manager_register_script_message_handler(content, handler.c_str());
  }

  w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", impl.web_context,
                                         "user-content-manager", content, nullptr));
  // The view keeps its own reference to the content manager.
  g_object_unref(content);
  if (!w->view) return fail("building the web view failed");
  // GdkRGBA takes parts from 0 to 1, hence the division by 255. The window gets the same colour
  // through CSS below, so both match before the page has drawn.
  const GdkRGBA colour{s.background.r / 255.0, s.background.g / 255.0, s.background.b / 255.0,
                       s.background.a / 255.0};
  webkit_web_view_set_background_color(w->view, &colour);
  g_signal_connect(w->view, "load-changed", G_CALLBACK(on_load_changed), w.get());
  g_signal_connect(w->view, "script-dialog", G_CALLBACK(on_script_dialog), w.get());

  w->window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(w->window, s.title.c_str());
  gtk_window_set_default_size(w->window, s.width, s.height);
  GdkGeometry hints{};
  hints.min_width = s.min_width;
  hints.min_height = s.min_height;
  gtk_window_set_geometry_hints(w->window, nullptr, &hints, GDK_HINT_MIN_SIZE);

  GtkCssProvider* css = gtk_css_provider_new();
  const std::string rule = "window { background-color: " + css_colour(s.background) + "; }";
  gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
  // Added to this window's own style context, so the rule does not reach other windows or dialogs.
  gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(w->window)),
                                 GTK_STYLE_PROVIDER(css), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);

  gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));
  g_signal_connect(w->window, "delete-event", G_CALLBACK(on_delete), w.get());
  g_signal_connect(w->window, "destroy", G_CALLBACK(on_destroy), w.get());
  g_signal_connect(w->window, "notify::scale-factor", G_CALLBACK(on_scale_factor), w.get());
  // The scale-factor signal fires only on a change, so the first icons are set by hand.
  impl.icons.apply(w->window);
  // The window has no real size before it is shown, so the requested one is used for centring.
  if (s.centred) centre_on_primary_monitor(w->window, s.width, s.height);

  const std::string uri = std::string(kOrigin) + "/" + s.page;
  // This only starts the load. The page's messages come through the main loop, after the record
  // has entered the map, where replies look it up by label.
  webkit_web_view_load_uri(w->view, uri.c_str());
  gtk_widget_show_all(GTK_WIDGET(w->window));
  // From here the map owns the record, until on_destroy erases it.
  impl.windows.emplace(s.label, std::move(w));
  return {};
}

}  // namespace corvane::shell
