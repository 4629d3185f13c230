// Starting and stopping the one running network.
#pragma once

#include <asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <string>

#include "base/endpoint_id.h"
#include "base/error.h"
#include "main/config.h"

namespace corvane {

class App;

// Stops what runs, creates the adapter, binds the endpoint, records the
// network at the front of the saved list, builds and starts the node and
// publishes it. `host_id` is the host's id for a member, none for a host.
asio::awaitable<Result<void>> start_network(std::shared_ptr<App> app, Role role, std::string name,
                                            std::optional<EndpointId> host_id);

// Takes the running node out, stops its tasks, closes its connections and
// endpoint (at most 2 s) and tears its adapter down. Always notifies `changed`.
asio::awaitable<void> stop_node(std::shared_ptr<App> app);

}  // namespace corvane
