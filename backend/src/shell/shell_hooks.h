// The shell's narrow interface towards the program: its command handler, setup, close and
// second-start hooks, and the reply handle of one command.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace corvane::shell {

// The answer to one `core.invoke` of the page. Copies share one answer: the first resolve or
// reject counts, later ones are ignored. Callable from any thread. When the last copy goes away
// unanswered, the page's promise is rejected with "the command gave no reply", so no call hangs.
class Reply {
 public:
  struct State;
  explicit Reply(std::shared_ptr<State> state) : state_(std::move(state)) {}

  // `json`: the reply value as JSON text ("null", or the snapshot object).
  void resolve(std::string json) const;
  // `text`: the error text the page's promise is rejected with.
  void reject(std::string text) const;

 private:
  std::shared_ptr<State> state_;
};

struct InvokeRequest {
  std::string window;     // label of the calling window
  std::string command;    // exact name the page gave
  std::string args_json;  // JSON of the page's argument object
};

struct ShellHooks {
  // Every command from the page of the command window, on the main thread. Returns false when
  // no command has that name; the page's promise is then rejected.
  std::function<bool(const InvokeRequest&, Reply)> invoke;
  // Once, on the main thread, after the loop has started and before any window exists (it
  // usually creates the window `main`). An error ends `run` with that error.
  std::function<Result<void>()> on_setup;
  // A window's close request, on the main thread: true lets it close (the last window closed ends
  // the loop with 0), false keeps it open.
  std::function<bool(std::string_view window)> on_close_requested;
  // A later start of the program handed over its arguments and working folder (main thread).
  std::function<void(std::vector<std::string> args, std::string cwd)> on_second_start;
};

}  // namespace corvane::shell
