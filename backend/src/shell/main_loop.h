// Hands work to the GTK main loop (the default main context) from any thread.
#pragma once

#include <functional>

namespace corvane::shell {

// Queued, never run inline, so that work posted from the main thread keeps its order with work
// posted from other threads.
void post_to_main(std::function<void()> work);

}  // namespace corvane::shell
