#include <pthread.h>

#include <optional>

#include "shell/app_context.h"

namespace corvane::shell {

namespace {

// Reserved address space, not committed memory: the context's tables are assembled off the main
// thread's stack.
constexpr std::size_t kContextStack = 8u * 1024 * 1024;

void* build_context(void* out) {
  static_cast<std::optional<AppContext>*>(out)->emplace(build_app_context());
  return nullptr;
}

}  // namespace

Result<AppContext> build_app_context_on_own_thread() {
  std::optional<AppContext> context;
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return fail("unable to create thread with 8MiB stack");
  pthread_t thread;
  bool started = pthread_attr_setstacksize(&attr, kContextStack) == 0 &&
                 pthread_create(&thread, &attr, &build_context, &context) == 0;
  pthread_attr_destroy(&attr);
  if (!started) return fail("unable to create thread with 8MiB stack");
  pthread_join(thread, nullptr);
  return std::move(*context);
}

}  // namespace corvane::shell
