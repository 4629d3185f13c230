// Starting and stopping a network.
//
// start_network: 1 stop what runs; 2 take the start lock (held to the end) and
// wait for a teardown still in progress; 3 create the adapter on the blocking
// pool; 4 the secret key; 5 bind the endpoint; 6 a failed bind tears the new
// adapter down at once; 7-11 record the network at the front of the saved
// list and save; 12-15 build the node; 16 start the reader thread; 17 spawn the
// node's tasks; 18 publish Session and running slot, notify.
//
// stop_node: take the running slot out under the start lock (and the teardown
// lock, kept until the adapter is gone), empty the Session, then stop the
// node: stopping flag and stop signal, close every connection with "bye",
// close the endpoint (at most 2 s), tear the adapter down on the blocking pool.
#include "main/network_control.h"

#include <mutex>

#include "base/ui_language.h"
#include "base/virtual_lan.h"
#include "main/active_node.h"
#include "main/app.h"
#include "main/app_hooks.h"
#include "main/p2p_environment.h"
#include "main/saved_networks.h"
#include "main/saved_peers.h"
#include "main/secret_key.h"
#include "main/settings_file.h"
#include "node/lifecycle.h"
#include "node/packet_routing.h"
#include "runtime/blocking.h"
#include "tun/wintun_device.h"

namespace corvane {

namespace {

Result<p2p::Endpoint> bind_endpoint(App& app, const SecretKey& key) {
  auto settings = parse_p2p_environment(app.p2p_environment);
  if (!settings) return fail(std::move(settings.error()));
  return p2p::Endpoint::bind(
      app.runtime.executor(), key, p2p::RelayConfig{}, std::move(settings->lookup),
      {std::string(kCtrlAlpn), std::string(kMeshAlpn)}, std::move(settings->bind));
}

// Everything of a stop after the running slot was emptied. `active` belongs to
// the caller's frame (no by-value argument: see start_network) and is empty after.
asio::awaitable<void> stop_active(App& app, ActiveNode& active) {
  co_await shutdown_node(active.node);
  // The closure holds a plain pointer (see start_network).
  AdapterGuard* guard = &active.guard;
  co_await runtime::run_blocking(app.runtime.blocking(), [guard] {
    teardown_job(std::move(*guard));
    return true;
  });
  active.node.reset();
}

}  // namespace

asio::awaitable<Result<void>> start_network(std::shared_ptr<App> app, Role role, std::string name,
                                            std::optional<EndpointId> host_id) {
  co_await stop_node(app);
  auto start_lock = co_await app->running_lock.lock();
  { auto teardown_done = co_await app->teardown_lock.lock(); }
  // A start that raced through its first step publishes before this one gets
  // the lock; stop that node as a stop would.
  if (app->running) {
    std::unique_ptr<ActiveNode> earlier = std::move(app->running);
    {
      std::lock_guard lock(app->session_mu);
      app->session.reset();
    }
    co_await stop_active(*app, *earlier);
    app->changed.notify_one();
  }

  // Jobs capture only plain pointers and coroutines take no by-value records:
  // g++ 12 destroys such temporaries of a co_await expression twice. App
  // outlives the jobs.
  const App* a = app.get();
  auto created = co_await runtime::run_blocking(a->runtime.blocking(),
                                                [a] { return create_adapter(a->data_dir); });
  if (!created) co_return fail(std::move(created.error()));
  if (!*created) co_return fail(std::move(created->error()));
  AdapterGuard guard = std::move(**created);

  const SecretKey key = load_or_create_secret_key(*app);
  auto endpoint = bind_endpoint(*app, key);
  if (!endpoint) {
    Error e = std::move(endpoint.error())
                  .context(tr("Netzwerk konnte nicht gestartet werden",
                              "The network couldn’t be started"));
    close_device(guard);
    co_return fail(std::move(e));
  }

  const EndpointId network_id = host_id.value_or(endpoint->id());
  const std::string network_hex = network_id.to_hex();
  SavedNetwork chosen;
  std::string display_name;
  {
    std::lock_guard lock(app->config_mu);
    chosen = record_start(app->config, role, name, network_hex, unix_now());
    save_config(app->data_dir, app->config);
    display_name = app->config.name;
  }

  PeerTable saved_peers;
  if (role == Role::host) saved_peers = saved_members_as_peers(chosen.members, endpoint->id());
  // Named, not a temporary: g++ 12 destroys aggregate temporaries inside a
  // coroutine twice, which released the adapter device under the node.
  auto tun = std::make_shared<WintunDevice>(guard);
  auto hooks = std::make_shared<AppHooks>(network_hex, app);
  NodeInit init{
      .name = std::move(display_name),
      .endpoint = *endpoint,
      .tun = std::move(tun),
      .hooks = std::move(hooks),
      .host_id = network_id,
      .network_name = chosen.name.empty() ? name : chosen.name,
      .my_ip = role == Role::host ? std::optional(kHostIp) : chosen.my_ip,
      .peers = std::move(saved_peers),
      .is_member = role == Role::member,
      .executor = app->runtime.executor(),
      .blocking = &app->runtime.blocking(),
  };
  auto node = std::make_shared<Node>(std::move(init));

  guard.start_reader([weak = std::weak_ptr<Node>(node)](std::span<const std::uint8_t> packet) {
    std::shared_ptr<Node> n = weak.lock();
    if (!n) return false;
    dispatch_outgoing(*n, packet);
    return true;
  });
  spawn_node_tasks(node);

  {
    std::lock_guard lock(app->session_mu);
    Session fresh{role, network_id, node};
    app->session = std::move(fresh);
  }
  auto active = std::make_unique<ActiveNode>(node, std::move(guard));
  app->running = std::move(active);
  app->changed.notify_one();
  co_return Result<void>{};
}

asio::awaitable<void> stop_node(std::shared_ptr<App> app) {
  std::unique_ptr<ActiveNode> active;
  std::optional<runtime::AsyncMutex::Guard> teardown;
  {
    auto start_lock = co_await app->running_lock.lock();
    active = std::move(app->running);
    if (active) {
      auto held = co_await app->teardown_lock.lock();
      teardown.emplace(std::move(held));
    }
  }
  {
    std::lock_guard lock(app->session_mu);
    app->session.reset();
  }
  if (active) co_await stop_active(*app, *active);
  teardown.reset();
  app->changed.notify_one();
}

}  // namespace corvane
