// The node's view of the virtual adapter.
#pragma once

#include <cstdint>
#include <span>

#include "base/error.h"
#include "base/ipv4.h"

namespace corvane {

class TunDevice {
 public:
  virtual ~TunDevice() = default;
  // Hands one IP packet to the adapter; a packet that cannot be written is dropped.
  virtual void write_packet(std::span<const std::uint8_t> packet) = 0;
  // Gives the adapter an address. Blocks for seconds: call it from the blocking pool.
  virtual Result<void> set_ip(Ipv4 address) = 0;
};

}  // namespace corvane
