// One ICE session (libnice, RFC 8445) with one component: the path of one
// connection that was set up through an offer.
//
// Flow: create() makes the agent on the GLib thread and starts gathering (host,
// server-reflexive through STUN or the TURN allocation, relayed through TURN);
// local_sdp() waits for the gathered credentials and candidates; set_remote()
// hands over the peer's, which starts the checks. Packets sent before a pair
// is selected wait in a short queue. Received packets go to the sink on the
// GLib thread. The selected pair may change at any time: kind() follows it
// and the connection above keeps going.
#pragma once

#include <asio/ip/udp.hpp>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "p2p/quic/packet_path.h"
#include "p2p/rendezvous/discovery_config.h"
#include "p2p/strand.h"
#include "runtime/notify.h"

namespace corvane::p2p {

class IceSession final : public PacketPath, public std::enable_shared_from_this<IceSession> {
 public:
  // Called on the GLib thread when received packets wait in an empty queue;
  // take_received() empties it.
  using Sink = std::function<void(std::shared_ptr<IceSession>)>;

  static std::shared_ptr<IceSession> create(const Strand& strand, const DiscoveryConfig& servers,
                                            bool controlling,
                                            std::optional<asio::ip::address> local_ip, Sink sink);
  IceSession(const IceSession&) = delete;
  IceSession& operator=(const IceSession&) = delete;
  ~IceSession() override;

  // Strand: the local credentials and candidates once gathering is done.
  task<Result<std::string>> local_sdp(std::chrono::milliseconds deadline);
  // Any thread.
  void set_remote(std::string sdp);
  // Strand: an ICE restart (new credentials, the same candidates; the current
  // pair keeps carrying packets); the new local description.
  task<Result<std::string>> restart(std::chrono::milliseconds deadline);

  // Any thread: the packets received since the last call, oldest first.
  void take_received(std::vector<std::vector<std::uint8_t>>& out);

  void send(std::span<const std::uint8_t> packet) override;
  PathKind kind() const override;
  const asio::ip::udp::endpoint& local() const override { return local_; }
  const asio::ip::udp::endpoint& remote() const override { return remote_; }

  struct Core;

 private:
  IceSession(const Strand& strand);
  friend struct Core;

  // Waits on the strand until `slot` holds a value or `deadline` passes; true when it holds one.
  task<bool> wait_filled(const std::optional<Result<std::string>>& slot,
                         std::chrono::milliseconds deadline);

  Strand strand_;
  runtime::Notify signal_;  // every waiter on the strand, each checks its own condition
  asio::ip::udp::endpoint local_, remote_;
  std::shared_ptr<Core> core_;
  // Strand.
  std::optional<Result<std::string>> sdp_;
  std::optional<Result<std::string>> restart_sdp_;
};

}  // namespace corvane::p2p
