#include "tun/firewall.h"

#include "os/run_hidden.h"
#include "tun/adapter.h"
#include "tun/firewall_openings.h"
#include "tun/system_commands.h"

namespace corvane {

std::mutex& firewall_mutex() {
  static std::mutex mutex;
  return mutex;
}

void install_firewall_rule(std::weak_ptr<WintunSession> session, Ipv4 address) {
  std::lock_guard lock(firewall_mutex());
  {
    auto alive = session.lock();
    if (!alive || alive->torn_down) return;
  }
  const ToolCommand command = install_firewall_command();
  (void)os::run_hidden(command.program, command.args);
  for (const ToolCommand& copy : limited_broadcast_commands(address)) {
    (void)os::run_hidden(copy.program, copy.args);
  }
  open_running_firewalls();
}

void remove_firewall_rule() {
  std::lock_guard lock(firewall_mutex());
  close_running_firewalls();
  const ToolCommand command = remove_firewall_command();
  (void)os::run_hidden(command.program, command.args);
}

}  // namespace corvane
