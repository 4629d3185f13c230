#include "main/push_state.h"

#include <chrono>

#include "main/app.h"
#include "main/snapshot_build.h"
#include "runtime/clock.h"

namespace corvane {

asio::awaitable<void> push_state_loop(std::shared_ptr<App> app, EmitEvent emit,
                                      runtime::Clock& clock) {
  using namespace std::chrono_literals;
  for (;;) {
    co_await app->changed.notified();
    co_await clock.sleep_for(50ms);
    emit("state", write_state_json(build_snapshot(*app)));
  }
}

}  // namespace corvane
