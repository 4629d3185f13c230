// netsh and powershell. netsh names the adapter by its interface index, the scripts by its alias.
#include "tun/system_commands.h"

#include <string>
#include <utility>

#include "base/virtual_lan.h"

namespace corvane {

namespace {

// The rule's name, as the script creates it and netsh deletes it.
constexpr std::string_view kRuleName = "Corvane";

// The scripts below name the rule, its description, the adapter and the network by marks in
// braces, filled in by `filled` before a run. The description holds no quote, so it stands in
// single quotes as it is.
std::string filled(std::string_view script) {
  const std::pair<std::string_view, std::string> marks[] = {
      {"{rule}", std::string(kRuleName)},
      {"{description}", std::string(kFirewallRuleDescription)},
      {"{adapter}", std::string(kAdapterName)},
      {"{lan}", lan_cidr()},
  };
  std::string out(script);
  for (const auto& [mark, value] : marks) {
    for (auto at = out.find(mark); at != std::string::npos;
         at = out.find(mark, at + value.size())) {
      out.replace(at, mark.size(), value);
    }
  }
  return out;
}

// Run by powershell with -Command: removes an earlier rule and creates the rule afresh. Lines are
// joined by a line feed alone, with none after the last one.
constexpr std::string_view kFirewallScript =
    "$ErrorActionPreference='SilentlyContinue'\n"
    "        Get-NetFirewallRule -DisplayName '{rule}' | Remove-NetFirewallRule\n"
    "        New-NetFirewallRule -DisplayName '{rule}' -Description '{description}' -Direction "
    "Inbound -Action Allow -InterfaceAlias '{adapter}' -RemoteAddress {lan} -Profile Any | "
    "Out-Null";

// Then, in a run of its own, tries for about 15 s (30 times, 500 ms apart) to make the adapter's
// network Private. A teardown waits for the rule's run, never for this one.
constexpr std::string_view kNetworkProfileScript =
    "$ErrorActionPreference='SilentlyContinue'\n"
    "        for ($i = 0; $i -lt 30; $i++) {\n"
    "            if (Get-NetConnectionProfile -InterfaceAlias '{adapter}') {\n"
    "                Set-NetConnectionProfile -InterfaceAlias '{adapter}' -NetworkCategory "
    "Private; break\n"
    "            }\n"
    "            Start-Sleep -Milliseconds 500\n"
    "        }";

// Deletes the network-list profiles and unmanaged signatures that the adapter left behind: those
// whose description (or profile name) begins with the adapter's name.
constexpr std::string_view kNetworkListScript =
    "$ErrorActionPreference='SilentlyContinue'\n"
    "        $base = 'HKLM:\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\NetworkList'\n"
    "        Get-ChildItem \"$base\\Profiles\" | Where-Object { (Get-ItemProperty "
    "$_.PSPath).Description -like '{adapter}*' -or (Get-ItemProperty $_.PSPath).ProfileName -like "
    "'{adapter}*' } | Remove-Item -Recurse -Force\n"
    "        Get-ChildItem \"$base\\Signatures\\Unmanaged\" | Where-Object { (Get-ItemProperty "
    "$_.PSPath).Description -like '{adapter}*' } | Remove-Item -Recurse -Force";

ToolCommand powershell(std::string_view script) {
  return {"powershell",
          {"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-Command",
           std::string(script)}};
}

}  // namespace

Result<std::string> tool_interface_name(std::uint32_t if_index) {
  return std::to_string(if_index);
}

std::vector<ToolCommand> address_commands(std::string_view interface_name, Ipv4 address) {
  return {{"netsh",
           {"interface", "ipv4", "set", "address", "name=" + std::string(interface_name),
            "source=static", "address=" + address.to_string(), "mask=" + kLanNetmask.to_string()}}};
}

ToolCommand mtu_command(std::string_view interface_name) {
  return {"netsh",
          {"interface", "ipv4", "set", "subinterface", std::string(interface_name),
           "mtu=" + std::to_string(kAdapterMtu), "store=active"}};
}

ToolCommand install_firewall_command() {
  return powershell(filled(kFirewallScript));
}

std::optional<ToolCommand> network_profile_command() {
  return powershell(filled(kNetworkProfileScript));
}

ToolCommand remove_firewall_command() {
  return {"netsh", {"advfirewall", "firewall", "delete", "rule", "name=" + std::string(kRuleName)}};
}

std::vector<ToolCommand> limited_broadcast_commands(Ipv4) {
  return {};
}

std::vector<ToolCommand> network_list_purge_commands() {
  return {powershell(filled(kNetworkListScript))};
}

}  // namespace corvane
