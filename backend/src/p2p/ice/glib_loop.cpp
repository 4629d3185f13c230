/*
 * Runs a GLib main loop on a private context in one detached thread, and passes closures to it
 * from other threads.
 */
#include "p2p/ice/glib_loop.h"

#include <thread>

namespace corvane::p2p {

GlibLoop& GlibLoop::instance() {
  // Agents may be closing while the process ends; the loop outlives them all.
  static GlibLoop* loop = new GlibLoop();
  return *loop;
}

GlibLoop::GlibLoop() : ctx_(g_main_context_new()), loop_(g_main_loop_new(ctx_, FALSE)) {
  std::thread([ctx = ctx_, loop = loop_] {
    // Pushed before the loop runs, so GLib code on this thread that asks for the thread-default
    // context gets this one.
    g_main_context_push_thread_default(ctx);
    g_main_loop_run(loop);
  }).detach();
}

void GlibLoop::invoke(std::function<void()> fn) {
  auto* heap = new std::function<void()>(std::move(fn));
  g_main_context_invoke_full(
      ctx_, G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

}  // namespace corvane::p2p
