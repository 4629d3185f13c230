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

namespace {

// Whether the session still wants its rule; called under the firewall lock.
bool still_wanted(const std::weak_ptr<WintunSession>& session) {
  auto alive = session.lock();
  return alive && !alive->torn_down;
}

}  // namespace

void install_firewall_rule(std::weak_ptr<WintunSession> session, Ipv4 address) {
  {
    std::lock_guard lock(firewall_mutex());
    if (!still_wanted(session)) return;
    const ToolCommand command = install_firewall_command();
    (void)os::run_hidden(command.program, command.args);
    for (const ToolCommand& copy : limited_broadcast_commands(address)) {
      (void)os::run_hidden(copy.program, copy.args);
    }
    open_running_firewalls();
  }
  // The network category is waited for outside the lock: a teardown in the meantime only makes
  // the script find no adapter.
  if (const auto profile = network_profile_command()) {
    {
      std::lock_guard lock(firewall_mutex());
      if (!still_wanted(session)) return;
    }
    (void)os::run_hidden(profile->program, profile->args);
  }
}

void remove_firewall_rule() {
  std::lock_guard lock(firewall_mutex());
  close_running_firewalls();
  const ToolCommand command = remove_firewall_command();
  (void)os::run_hidden(command.program, command.args);
}

}  // namespace corvane
