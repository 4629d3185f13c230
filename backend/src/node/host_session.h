// The host's half of the control protocol for one member.
//
// Flow: wait for the member's stream (10 s) -> read Hello -> check the version -> clean the name
// -> allocate the address -> Welcome -> store the entry -> save the member list -> broadcast Peers
// -> receive datagrams -> member loop (queued messages out, messages in and ignored, closure)
// -> mark the member offline.
#pragma once

#include <asio/awaitable.hpp>

#include <memory>

#include "base/error.h"
#include "node/node.h"

namespace corvane {

inline constexpr std::uint32_t kProtocolVersion = 1;

// "Netzwerk ist voll" / "The network is full", by the UI language now.
Error network_full_error();

// `member` is the id that the connection's handshake authenticated.
asio::awaitable<Result<void>> host_session(std::shared_ptr<Node> node, p2p::Connection conn,
                                           EndpointId member);

}  // namespace corvane
