// Building the snapshot from the application state and the running node.
#pragma once

#include "main/snapshot.h"

namespace corvane {

class App;

// Takes the settings mutex, then the session mutex, then the node's locks.
UiState build_snapshot(App& app);

}  // namespace corvane
