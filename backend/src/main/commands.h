// The ten commands of the page bridge.
//
//   invoke_command(app, host, "set_name", args, [](Reply r) { ... });
//
// Quick commands (get_state, set_language, set_name, forget_network,
// copy_text) run and answer on the calling thread, the window's event-loop
// thread. The others (create_network, join_network, start_saved, leave, purge)
// run as tasks on the runtime and answer from there when they end.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json_value.h"

namespace corvane {

class App;

// Success: the reply as JSON text ("null" or the snapshot). Failure: the error text.
using Reply = std::expected<std::string, std::string>;
using Respond = std::function<void(Reply)>;

// What the window offers the commands.
struct CommandHost {
  // Writes text to the system clipboard.
  std::function<Result<void>(std::string_view text)> write_clipboard;
};

// False when no command has this name: nothing runs and `respond` is not called.
// A missing or ill-typed argument is answered with the bridge's error text.
bool invoke_command(const std::shared_ptr<App>& app, const CommandHost& host, std::string_view name,
                    const json::Value& args, Respond respond);

// Whether `name` runs on the runtime rather than on the calling thread.
bool is_async_command(std::string_view name);

}  // namespace corvane
