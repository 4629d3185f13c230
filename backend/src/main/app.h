// The one shared state of the running application.
//
// Lock order: the start lock (`running_lock`), then `teardown_lock`, then
// `config_mu`, then `session_mu`, then the locks of a Node. Only the two
// asynchronous locks are held across co_await; the two blocking mutexes guard
// short sections (the settings mutex also while the settings file is written).
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/endpoint_id.h"
#include "main/config.h"
#include "main/p2p_environment.h"
#include "runtime/async_mutex.h"
#include "runtime/notify.h"
#include "runtime/runtime.h"

namespace corvane {

struct Node;
struct ActiveNode;  // active_node.h: the running node with the owner of its adapter

struct Session {
  Role role = Role::host;
  EndpointId host_id;  // this installation's own id when it hosts
  std::shared_ptr<Node> node;
};

class App {
 public:
  App(std::filesystem::path data_dir, std::optional<std::string> lang,
      std::optional<std::string> theme, Config config, runtime::Runtime& runtime,
      P2pEnvironment p2p_environment = {});
  App(const App&) = delete;
  App& operator=(const App&) = delete;
  ~App();

  const std::filesystem::path data_dir;
  const std::optional<std::string> lang;   // "de" or "en" from the command line
  const std::optional<std::string> theme;  // "dark" or "light" from the command line
  const P2pEnvironment p2p_environment;

  std::mutex config_mu;  // guards: config
  Config config;

  runtime::AsyncMutex running_lock;     // the start lock; guards: running
  std::unique_ptr<ActiveNode> running;  // empty while no network runs

  // Held by a stop from taking the node out until its adapter is torn down, so
  // that a start never creates the new adapter while the old one still exists.
  // Taken only while the start lock is held.
  runtime::AsyncMutex teardown_lock;

  std::mutex session_mu;  // guards: session
  std::optional<Session> session;

  // Something the page shows has changed; wakes push_state_loop.
  runtime::Notify changed;

  runtime::Runtime& runtime;
};

}  // namespace corvane
