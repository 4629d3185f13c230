// The address lookup on OpenDHT: an endpoint listens under a key derived from
// its id, and others put sealed offers there.
//
// OpenDHT runs its own thread; values reach the endpoint's strand by a post,
// never blocking that thread. A put stays announced (refreshed) until its
// handle is released; then it expires on the nodes that store it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "base/endpoint_id.h"
#include "p2p/rendezvous/discovery_config.h"
#include "p2p/strand.h"

namespace dht {
class DhtRunner;
}

namespace corvane::p2p {

class DhtDirectory {
 public:
  // Strand: each value stored under our key.
  using Receiver = std::function<void(std::vector<std::uint8_t>)>;

  // A live put; releasing it stops the refresh.
  class Announcement {
   public:
    Announcement(std::shared_ptr<dht::DhtRunner> r, EndpointId to, std::uint64_t id)
        : runner_(std::move(r)), to_(to), id_(id) {}
    Announcement(const Announcement&) = delete;
    Announcement& operator=(const Announcement&) = delete;
    ~Announcement();

   private:
    std::shared_ptr<dht::DhtRunner> runner_;
    EndpointId to_;
    std::uint64_t id_;
  };

  static Result<std::unique_ptr<DhtDirectory>> start(const Strand& strand, const EndpointId& me,
                                                     const DiscoveryConfig& config,
                                                     Receiver receiver);
  DhtDirectory(const DhtDirectory&) = delete;
  DhtDirectory& operator=(const DhtDirectory&) = delete;
  ~DhtDirectory();

  // Any thread.
  std::unique_ptr<Announcement> put(const EndpointId& to, std::vector<std::uint8_t> value);
  // Bootstrap or LAN peers answer.
  bool connected() const;
  // Any thread: the network is back after an outage. The DHT contacts the
  // bootstrap nodes and its own again and renews its listen at once, instead of
  // when it next finds them dead.
  void network_changed();

 private:
  DhtDirectory() = default;
  std::shared_ptr<dht::DhtRunner> runner_;
  std::vector<HostPort> bootstrap_;
  std::shared_ptr<std::atomic<bool>> connected_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace corvane::p2p
