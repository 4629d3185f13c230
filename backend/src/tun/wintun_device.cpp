#include "tun/wintun_device.h"

#include <cstring>
#include <system_error>
#include <thread>

#include "os/fatal.h"
#include "os/run_hidden.h"
#include "os/system_error.h"
#include "tun/adapter_texts.h"
#include "tun/firewall.h"
#include "tun/system_commands.h"

namespace corvane {

void WintunDevice::write_packet(std::span<const std::uint8_t> packet) {
  // Checked before the cast below, which therefore cannot truncate the size.
  if (packet.size() > wintun::kMaxPacketSize) return;
  const WintunLibrary& library = session_->library();
  const auto size = static_cast<std::uint32_t>(packet.size());
  std::uint8_t* space = library.WintunAllocateSendPacket(session_->handle(), size);
  if (!space) {
    // Ring full or failure: the packet is lost either way.
    (void)os::last_error();
    return;
  }
  // The bytes must be in place before the send, which hands the space over to the library.
  std::memcpy(space, packet.data(), size);
  library.WintunSendPacket(session_->handle(), space);
}

Result<void> WintunDevice::set_ip(Ipv4 address) {
  auto name = tool_interface_name(if_index_);
  if (!name) return fail(std::move(name.error()).context(adapter_texts::address_not_set()));
  for (const ToolCommand& command : address_commands(*name, address)) {
    auto done = os::run_hidden(command.program, command.args);
    if (!done) return fail(std::move(done.error()).context(adapter_texts::address_not_set()));
  }
  const ToolCommand mtu = mtu_command(*name);
  (void)os::run_hidden(mtu.program, mtu.args);
  try {
    std::thread(install_firewall_rule, std::weak_ptr<WintunSession>(session_), address).detach();
  } catch (const std::system_error&) {
    os::fatal("failed to spawn thread");
  }
  return {};
}

}  // namespace corvane
