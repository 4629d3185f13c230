// The adapter's reader thread: takes each packet that local programs send out through the adapter
// and hands it to the node's routing.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>

namespace corvane {

class WintunSession;

// Routes one outgoing packet; the span is valid only during the call. Answers false when the node
// is gone (its weak reference no longer upgrades): the packet was not routed.
using RouteOutgoing = std::function<bool(std::span<const std::uint8_t>)>;

// The body of the thread "corvane-tun". Drains the receive ring without waiting; only after five
// empty attempts in a row it waits for the read-wait event or the session's shutdown event, the
// read-wait event first, so the ring is drained before the shutdown is seen. Ends on the shutdown
// event, a failed wait or a receive error other than an empty ring, without a log line.
void adapter_reader_loop(std::shared_ptr<WintunSession> session, RouteOutgoing route);

}  // namespace corvane
