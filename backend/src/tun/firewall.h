// The firewall rule for the adapter. Installing and removing it are serialised, and a rule is
// installed only for a session that is not torn down yet, so a late firewall thread can never put
// the rule back after close_device removed it.
#pragma once

#include <memory>
#include <mutex>

#include "base/ipv4.h"

namespace corvane {

class WintunSession;

// guards: the rule in the system and WintunSession::torn_down
std::mutex& firewall_mutex();

// The body of the short-lived thread that set_ip starts for the adapter's new address: the rule
// under the lock, then the network category outside it; the results of the tools are ignored.
void install_firewall_rule(std::weak_ptr<WintunSession> session, Ipv4 address);
// Waits for the tool; the result, also "no such rule", is ignored.
void remove_firewall_rule();

}  // namespace corvane
