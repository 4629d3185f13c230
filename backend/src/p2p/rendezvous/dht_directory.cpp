/*
 * Runs an OpenDHT node and uses it to pass byte blobs between endpoints. start() brings the node
 * up, contacts the bootstrap nodes and listens under our own key; values that arrive are posted to
 * the strand and handed to the receiver there. put() stores a value under another endpoint's key
 * and returns a handle that shares the node and cancels the put when destroyed.
 */
#include "p2p/rendezvous/dht_directory.h"

#include <opendht/dhtrunner.h>
#include <sodium.h>

#include <asio/post.hpp>

#include "base/log.h"

namespace corvane::p2p {
namespace {

// Listener and sender must derive the same key, so changing this text cuts an endpoint off from
// peers that use the old one.
dht::InfoHash key_of(const EndpointId& id) {
  return dht::InfoHash::get("corvane endpoint " + id.to_hex());
}

}  // namespace

DhtDirectory::Announcement::~Announcement() {
  try {
    runner_->cancelPut(key_of(to_), id_);
  } catch (const std::exception&) {
    // The node has stopped: nothing is refreshed any more.
  }
}

Result<std::unique_ptr<DhtDirectory>> DhtDirectory::start(const Strand& strand,
                                                          const EndpointId& me,
                                                          const DiscoveryConfig& config,
                                                          Receiver receiver) {
  std::unique_ptr<DhtDirectory> d(new DhtDirectory());
  d->runner_ = std::make_shared<dht::DhtRunner>();
  dht::DhtRunner::Config cfg;
  cfg.threaded = true;
  cfg.peer_discovery = config.lan;
  cfg.peer_publish = config.lan;
  dht::DhtRunner::Context ctx;
  // Captures the shared flag, not the directory, so the callback never depends on the directory's
  // lifetime.
  ctx.statusChangedCallback = [c = d->connected_](dht::NodeStatus v4, dht::NodeStatus v6) {
    c->store(v4 == dht::NodeStatus::Connected || v6 == dht::NodeStatus::Connected);
  };
  try {
    d->runner_->run(0, cfg, std::move(ctx));
  } catch (const std::exception& e) {
    return fail(Error(e.what()).context("starting the DHT node"));
  }
  d->bootstrap_ = config.bootstrap;
  for (const auto& b : d->bootstrap_) d->runner_->bootstrap(b.host, std::to_string(b.port));
  auto on_values = [strand, receiver = std::move(receiver)](
                       const std::vector<std::shared_ptr<dht::Value>>& values, bool expired) {
    // Returning true keeps the listen active; expiry notices are not passed on.
    if (expired) return true;
    for (const auto& v : values) {
      if (!v) continue;
      asio::post(strand, [receiver, data = v->data] { receiver(data); });
    }
    return true;
  };
  d->runner_->listen(key_of(me), dht::ValueCallback(on_values));
  return d;
}

// Announcements share the runner, so dropping our pointer alone might not stop the node.
DhtDirectory::~DhtDirectory() {
  // join() stops the node's threads; it returns within milliseconds.
  runner_->join();
}

std::unique_ptr<DhtDirectory::Announcement> DhtDirectory::put(const EndpointId& to,
                                                              std::vector<std::uint8_t> value) {
  auto v = std::make_shared<dht::Value>(std::move(value));
  // The id is chosen here because the handle needs it, with the key, to cancel this very put.
  std::uint64_t id = 0;
  while (id == 0 || id == dht::Value::INVALID_ID) randombytes_buf(&id, sizeof id);
  v->id = id;
  runner_->put(key_of(to), v, dht::DoneCallbackSimple{}, dht::time_point::max(), true);
  return std::make_unique<Announcement>(runner_, to, id);
}

bool DhtDirectory::connected() const {
  return connected_->load();
}

void DhtDirectory::network_changed() {
  runner_->connectivityChanged();
  for (const auto& b : bootstrap_) runner_->bootstrap(b.host, std::to_string(b.port));
}

}  // namespace corvane::p2p
