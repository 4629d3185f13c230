// The one GLib thread that owns every ICE agent of the process. It runs for the
// process's life; work reaches it through g_main_context_invoke_full.
#pragma once

#include <glib.h>

#include <functional>

namespace corvane::p2p {

class GlibLoop {
 public:
  static GlibLoop& instance();
  GMainContext* context() const { return ctx_; }
  // Runs `fn` on the GLib thread (at once when called there).
  void invoke(std::function<void()> fn);

 private:
  GlibLoop();
  GMainContext* ctx_ = nullptr;
  GMainLoop* loop_ = nullptr;
};

}  // namespace corvane::p2p
