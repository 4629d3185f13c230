// The system tools that give the adapter its address, MTU and firewall rule, as argument arrays
// (never a shell line). The platform's source file picks the tools: ip and nft here, netsh and
// powershell on Windows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/ipv4.h"

namespace corvane {

// The firewall rule's description, in the system's own firewall on both systems.
inline constexpr std::string_view kFirewallRuleDescription =
    "Erlaubt Verbindungen aus dem Corvane-Netzwerk. Wird beim Beenden von Corvane entfernt.";

struct ToolCommand {
  std::string program;
  std::vector<std::string> args;
};

// How the tools name the adapter with that interface index.
Result<std::string> tool_interface_name(std::uint32_t if_index);

// The address with mask 255.255.255.0 replacing any other IPv4 address, and the link up; run in
// order, the first failure is the failure of setting the address.
std::vector<ToolCommand> address_commands(std::string_view interface_name, Ipv4 address);
// MTU 1280 for the running system only.
ToolCommand mtu_command(std::string_view interface_name);
// Replaces any earlier rule: inbound from 10.77.0.0/24 on "Corvane" is allowed.
ToolCommand install_firewall_command();
// Run after the rule, outside the firewall lock: makes the adapter's network a private one where
// the system keeps a network category; none where it does not.
std::optional<ToolCommand> network_profile_command();
// Removes the rule, and the copies of limited broadcasts with it.
ToolCommand remove_firewall_command();
// Copies of datagrams to 255.255.255.255 for the adapter, sent from its address, while it runs;
// none where the system sends them to every interface itself.
std::vector<ToolCommand> limited_broadcast_commands(Ipv4 address);
// What the purge removes besides the rule (Windows' network list); none where nothing keeps one.
std::vector<ToolCommand> network_list_purge_commands();

}  // namespace corvane
