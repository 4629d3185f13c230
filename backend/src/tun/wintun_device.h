// The node's view of the adapter: writing incoming packets into it and setting its address.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "base/error.h"
#include "base/ipv4.h"
#include "node/tun_device.h"
#include "tun/adapter.h"

namespace corvane {

class WintunDevice final : public TunDevice {
 public:
  // A second reference to the guard's session, and the adapter's interface index.
  explicit WintunDevice(const AdapterGuard& guard)
      : WintunDevice(guard.session(), guard.adapter()->if_index()) {}
  WintunDevice(std::shared_ptr<WintunSession> session, std::uint32_t if_index)
      : session_(std::move(session)), if_index_(if_index) {}

  // One allocation and one send on the session; safe from several threads at once. A packet over
  // 65,535 bytes, or one that finds no ring space, is dropped without a word.
  void write_packet(std::span<const std::uint8_t> packet) override;
  // The address with mask 255.255.255.0 and the link up, then MTU 1280, then the firewall thread.
  // Blocks while the tools run. Only a failed address command is reported.
  Result<void> set_ip(Ipv4 address) override;

  std::uint32_t if_index() const { return if_index_; }

 private:
  std::shared_ptr<WintunSession> session_;
  std::uint32_t if_index_;
};

}  // namespace corvane
