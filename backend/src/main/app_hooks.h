// The application's side of a running node's hooks.
#pragma once

#include <memory>
#include <string>

#include "node/node_hooks.h"

namespace corvane {

class App;

class AppHooks final : public NodeHooks {
 public:
  // `host_id`: the node's network host id as 64 lower-case hex, the key of its saved network.
  AppHooks(std::string host_id, std::shared_ptr<App> app)
      : host_id_(std::move(host_id)), app_(std::move(app)) {}

  void notify_changed() override;
  // Patches the first saved network with this host id and saves the settings,
  // also when nothing matched; then notifies.
  void update_saved_network(SavedNetworkUpdate update) override;

 private:
  const std::string host_id_;
  const std::shared_ptr<App> app_;
};

}  // namespace corvane
