// The task that pushes a fresh snapshot to the page after every change.
#pragma once

#include <asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "runtime/clock.h"

namespace corvane {

class App;

// Emits one event with a JSON payload to every page; errors are the emitter's own business.
using EmitEvent = std::function<void(std::string_view event, const std::string& json)>;

// Forever: wait for `changed`, sleep 50 ms on `clock` so that changes which
// come together make one event, then emit "state" with the snapshot.
asio::awaitable<void> push_state_loop(std::shared_ptr<App> app, EmitEvent emit,
                                      runtime::Clock& clock = runtime::steady_clock());

}  // namespace corvane
