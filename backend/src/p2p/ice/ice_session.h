// One ICE session (libnice, RFC 8445) with one component: the path of one
// connection that was set up through an offer.
//
// Flow: create() makes the agent on the GLib thread and starts gathering (host,
// server-reflexive through STUN or the TURN allocation, relayed through TURN);
// local_sdp() waits for the gathered credentials and candidates; set_remote()
// hands over the peer's, which starts the checks. Packets sent before a pair
// is selected wait in a short queue. The selected pair may change at any time:
// kind() follows it and the connection above keeps going.
//
// Packets of the selected pair take one of two ways:
//  - libnice (relayed pairs, and any pair until the way below is open): sends
//    go to the agent in one call per batch; received packets are queued on the
//    GLib thread and handed to the sink on the strand.
//  - the pair's own socket: once ICE is done (READY: every check has ended, so
//    none of their packets are still due on the pair) and the local candidate
//    is not relayed, a socket of ours shares the local port of libnice's and
//    is connected to the remote candidate, so the kernel gives it that peer's
//    packets: batched sends and receives on the strand, no GLib thread on the
//    way. libnice keeps its socket for checks with other candidates and the
//    TURN server, and still sends its own checks and keep-alives from it. A
//    STUN request or answer from the peer on our socket (a restart's checks)
//    hands the pair back to libnice, which then receives everything again, as
//    does a restart of our own; the pair is taken again after the next pair or
//    state change, or kRetake later.
#pragma once

#include <asio/ip/udp.hpp>
#include <asio/steady_timer.hpp>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "p2p/ice/ice_servers.h"
#include "p2p/quic/packet_path.h"
#include "p2p/quic/udp_socket.h"
#include "p2p/strand.h"
#include "runtime/notify.h"

namespace corvane::p2p {

class IceSession final : public PacketPath, public std::enable_shared_from_this<IceSession> {
 public:
  // Strand: packets that arrived over the session, valid during the call.
  using Sink = std::function<void(const std::shared_ptr<IceSession>&,
                                  std::span<const std::span<const std::uint8_t>>)>;
  static constexpr auto kRetake = std::chrono::seconds(1);

  static std::shared_ptr<IceSession> create(const Strand& strand, const IceServers& servers,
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

  void send(TxBatch& batch) override;
  PathKind kind() const override;
  const asio::ip::udp::endpoint& local() const override { return local_; }
  const asio::ip::udp::endpoint& remote() const override { return remote_; }
  // Strand: the selected pair's packets go through our own socket now.
  bool on_own_socket() const { return own_ != nullptr; }

  struct Core;

 private:
  // The selected pair's local and remote address, for a socket of our own.
  struct Pair {
    asio::ip::udp::endpoint local, remote;
    bool operator==(const Pair&) const = default;
  };
  struct OwnSocket;

  IceSession(const Strand& strand);
  friend struct Core;

  // Waits on the strand until `slot` holds a value or `deadline` passes; true when it holds one.
  task<bool> wait_filled(const std::optional<Result<std::string>>& slot,
                         std::chrono::milliseconds deadline);
  // Strand: what libnice queued since the last call goes to the sink.
  void deliver_queued();
  // Strand: the pair libnice selected now, if our own socket can carry it.
  void use_pair(std::optional<Pair> pair);
  // Strand: the pair's packets go through libnice again; with `retake`, ask
  // for the pair again after kRetake.
  void hand_back(bool retake);
  static task<void> read_own(std::weak_ptr<IceSession> weak, std::shared_ptr<OwnSocket> own);

  Strand strand_;
  runtime::Notify signal_;  // every waiter on the strand, each checks its own condition
  asio::ip::udp::endpoint local_, remote_;
  std::shared_ptr<Core> core_;
  Sink sink_;
  // Strand.
  std::optional<Result<std::string>> sdp_;
  std::optional<Result<std::string>> restart_sdp_;
  std::shared_ptr<OwnSocket> own_;
  asio::steady_timer retake_;
};

}  // namespace corvane::p2p
