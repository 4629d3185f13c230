// A path that carries a connection's QUIC packets other than the endpoint's own
// UDP socket (an ICE session). ngtcp2 sees fixed stand-in addresses for it, so a
// change of the route underneath keeps the connection as it is.
#pragma once

#include <asio/ip/udp.hpp>

#include "p2p/endpoint_values.h"
#include "p2p/quic/udp_socket.h"

namespace corvane::p2p {

class PacketPath {
 public:
  virtual ~PacketPath() = default;
  // The endpoint's strand; never blocks. Sends and empties the batch; packets
  // the path cannot take now are lost.
  virtual void send(TxBatch& batch) = 0;
  // Any thread.
  virtual PathKind kind() const = 0;
  // Stand-in addresses, fixed for the path's life.
  virtual const asio::ip::udp::endpoint& local() const = 0;
  virtual const asio::ip::udp::endpoint& remote() const = 0;
};

}  // namespace corvane::p2p
