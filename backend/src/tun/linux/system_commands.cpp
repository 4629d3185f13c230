// iproute2 and nftables. The rule lives in a table of its own, "inet Corvane", and the copy of
// limited broadcasts in "ip Corvane" (nftables copies packets in the ip family only), so that
// removing them never touches anybody else's rules. Firewalls of others are opened apart
// (firewall_openings.h).
#include "tun/system_commands.h"

#include "base/virtual_lan.h"
#include "os/interface.h"
#include "tun/linux/nft_openings.h"

namespace corvane {

Result<std::string> tool_interface_name(std::uint32_t if_index) {
  return os::interface_alias_from_index(if_index);
}

std::vector<ToolCommand> address_commands(std::string_view interface_name, Ipv4 address) {
  const std::string dev(interface_name);
  return {
      {"ip", {"-4", "address", "flush", "dev", dev}},
      // "brd +" gives 10.77.0.255 as the broadcast address, so that broadcasts arrive as such.
      {"ip", {"address", "add", lan_cidr(address), "brd", "+", "dev", dev}},
      {"ip", {"link", "set", "dev", dev, "up"}},
      // 255.255.255.255 goes where the main table sends it (the copy below follows it to the
      // adapter); without a route there it would fail with ENETUNREACH, so the table consulted
      // after main sends it to the adapter. The route goes with the adapter.
      {"ip", {"route", "replace", "255.255.255.255/32", "dev", dev, "table", "default"}},
  };
}

ToolCommand mtu_command(std::string_view interface_name) {
  return {"ip",
          {"link", "set", "dev", std::string(interface_name), "mtu", std::to_string(kAdapterMtu)}};
}

// One nft run is one transaction: the earlier tables go (created first so that deleting them cannot
// fail) and the new ones come, or nothing changes.
ToolCommand install_firewall_command() {
  const std::string table(nft::kOwnTable);
  return {"nft",
          {"add",
           "table",
           "inet",
           table,
           ";",  //
           "delete",
           "table",
           "inet",
           table,
           ";",  //
           "add",
           "table",
           "inet",
           table,
           ";",  //
           "add",
           "chain",
           "inet",
           table,
           "input",
           "{ type filter hook input priority filter ; policy accept ; }",
           ";",  //
           "add",
           "rule",
           "inet",
           table,
           "input",
           "iifname",
           nft::adapter_interface(),
           "ip",
           "saddr",
           lan_cidr(),
           "accept",
           "comment",
           "\"" + std::string(kFirewallRuleDescription) + "\""}};
}

// Games look for each other with datagrams to 255.255.255.255, which leave by one interface only:
// a copy of each goes to the adapter, and the physical LAN keeps its own. The copy passes the same
// chain on its way out, and there it gets the adapter's address in place of the physical card's:
// the members take no other source for ours. One chain, since every packet the system sends goes
// through it. Apart from the rule, so that a kernel without packet copies still gets the rule.
std::vector<ToolCommand> limited_broadcast_commands(Ipv4 address) {
  const std::string table = "ip " + std::string(nft::kOwnTable);
  return {{"nft",
           {"add table " + table + " ; delete table " + table + " ; add table " + table + " ;",
            "add chain " + table +
                " output { type filter hook output priority filter ; policy accept ; } ;",
            "add rule " + table +
                " output ip daddr 255.255.255.255 oifname != " + nft::adapter_interface() +
                " dup to 255.255.255.255 device " + nft::adapter_interface() + " ;",
            "add rule " + table + " output ip daddr 255.255.255.255 oifname " +
                nft::adapter_interface() + " ip saddr != " + lan_cidr() + " ip saddr set " +
                address.to_string()}}};
}

// Both tables, the copy of limited broadcasts with the rule.
ToolCommand remove_firewall_command() {
  const std::string table(nft::kOwnTable);
  return {"nft",
          {"add", "table", "inet", table, ";", "delete", "table", "inet", table, ";", "add",
           "table", "ip", table, ";", "delete", "table", "ip", table}};
}

std::optional<ToolCommand> network_profile_command() {
  return std::nullopt;
}

std::vector<ToolCommand> network_list_purge_commands() {
  return {};
}

}  // namespace corvane
