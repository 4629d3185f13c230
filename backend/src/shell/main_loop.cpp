/*
 * Wraps a work item in a one-shot GLib source that owns it and frees it afterwards.
 */
#include "shell/main_loop.h"

#include <glib.h>

namespace corvane::shell {

void post_to_main(std::function<void()> work) {
  using Work = std::function<void()>;
  GSource* source = g_idle_source_new();
  // Idle sources default to a lower priority and would wait behind other events.
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer w) -> gboolean {
        (*static_cast<Work*>(w))();
        return G_SOURCE_REMOVE;
      },
      new Work(std::move(work)), [](gpointer w) { delete static_cast<Work*>(w); });
  g_source_attach(source, g_main_context_default());
  g_source_unref(source);
}

}  // namespace corvane::shell
