/*
 * Carries a command's answer from any thread to the page. Copies of a reply share one state, and
 * the first answer is posted to the main loop with the label, generation and id noted by
 * make_reply.
 */
#include <atomic>

#include "shell/main_loop.h"
#include "shell/shell_hooks.h"
#include "shell/shell_impl.h"

namespace corvane::shell {

struct Reply::State {
  std::weak_ptr<Shell::Impl> shell;
  std::string window;
  std::uint64_t generation = 0;
  std::uint64_t id = 0;
  std::atomic<bool> answered{false};

  void send(bool ok, std::string payload) {
    // exchange returns the old value, so of two racing threads only one goes on.
    if (answered.exchange(true)) return;
    // Captures copies instead of this, as the state may be destroyed before the loop runs the
    // work.
    post_to_main([shell = shell, window = window, generation = generation, id = id, ok,
                  payload = std::move(payload)] {
      if (auto s = shell.lock()) s->deliver_reply(window, generation, id, ok, payload);
    });
  }

  ~State() { send(false, "the command gave no reply"); }
};

void Reply::resolve(std::string json) const {
  state_->send(true, std::move(json));
}
void Reply::reject(std::string text) const {
  state_->send(false, std::move(text));
}

Reply make_reply(std::weak_ptr<Shell::Impl> shell, const WebWindow& w, std::uint64_t id) {
  auto state = std::make_shared<Reply::State>();
  state->shell = std::move(shell);
  state->window = w.label;
  state->generation = w.generation;
  state->id = id;
  return Reply(std::move(state));
}

}  // namespace corvane::shell
