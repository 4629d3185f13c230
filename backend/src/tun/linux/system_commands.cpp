// iproute2 and nftables. The rule lives in a table of its own, "inet Corvane", so that removing it
// never touches anybody else's rules.
#include "tun/system_commands.h"

#include "os/interface.h"

namespace corvane {

namespace {
constexpr std::string_view kFirewallDescription =
    "Erlaubt Verbindungen aus dem Corvane-Netzwerk. Wird beim Beenden von Corvane entfernt.";
}

Result<std::string> tool_interface_name(std::uint32_t if_index) {
  return os::interface_alias_from_index(if_index);
}

std::vector<ToolCommand> address_commands(std::string_view interface_name, Ipv4 address) {
  const std::string dev(interface_name);
  return {
      {"ip", {"-4", "address", "flush", "dev", dev}},
      // "brd +" gives 10.77.0.255 as the broadcast address, so that broadcasts arrive as such.
      {"ip", {"address", "add", address.to_string() + "/24", "brd", "+", "dev", dev}},
      {"ip", {"link", "set", "dev", dev, "up"}},
  };
}

ToolCommand mtu_command(std::string_view interface_name) {
  return {"ip", {"link", "set", "dev", std::string(interface_name), "mtu", "1280"}};
}

// One nft run is one transaction: the earlier table goes (created first so that deleting it cannot
// fail) and the new one comes, or nothing changes.
ToolCommand install_firewall_command() {
  return {"nft",
          {"add",
           "table",
           "inet",
           "Corvane",
           ";",  //
           "delete",
           "table",
           "inet",
           "Corvane",
           ";",  //
           "add",
           "table",
           "inet",
           "Corvane",
           ";",  //
           "add",
           "chain",
           "inet",
           "Corvane",
           "input",
           "{ type filter hook input priority filter ; policy accept ; }",
           ";",  //
           "add",
           "rule",
           "inet",
           "Corvane",
           "input",
           "iifname",
           "\"Corvane\"",
           "ip",
           "saddr",
           "10.77.0.0/24",
           "accept",
           "comment",
           "\"" + std::string(kFirewallDescription) + "\""}};
}

ToolCommand remove_firewall_command() {
  return {"nft", {"delete", "table", "inet", "Corvane"}};
}

std::optional<ToolCommand> network_profile_command() {
  return std::nullopt;
}

std::vector<ToolCommand> network_list_purge_commands() {
  return {};
}

}  // namespace corvane
