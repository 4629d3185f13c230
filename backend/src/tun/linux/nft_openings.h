// Where an nftables ruleset needs an opening of ours, and where openings of ours are to go again.
// In nftables an accept ends only its own base chain: a chain of another table on the same hook
// still drops what it drops. So every input base chain that can drop gets an accept for the
// adapter's traffic at its head. Pure: the ruleset as `nft -j list ruleset` prints it in, nft
// argument lists out.
#pragma once

#include <string>
#include <vector>

#include "base/json_value.h"
#include "base/virtual_lan.h"
#include "tun/system_commands.h"

namespace corvane::nft {

// The name of our own tables: "inet Corvane" holds the rule, "ip Corvane" the copy of limited
// broadcasts.
inline constexpr std::string_view kOwnTable = "Corvane";

// The comment that marks every rule we put into a firewall of somebody else; the rule's
// description doubles as it.
inline constexpr std::string_view kOpeningComment = kFirewallRuleDescription;

// The adapter as a rule names its interface, quotes included.
inline std::string adapter_interface() {
  return "\"" + std::string(kAdapterName) + "\"";
}

struct TableName {
  std::string family;
  std::string name;
  bool operator==(const TableName&) const = default;
};

// One `insert rule` per input base chain (families ip and inet) whose policy drops or that can
// reach a drop or reject through its rules, jumps and gotos, unless it holds our opening already.
// Our own tables and those in `skip` (opened another way) stay as they are.
std::vector<std::vector<std::string>> opening_commands(const json::Value& ruleset,
                                                       const std::vector<TableName>& skip);

// One `delete rule ... handle N` for every rule that carries kOpeningComment, outside our tables.
std::vector<std::vector<std::string>> closing_commands(const json::Value& ruleset);

}  // namespace corvane::nft
