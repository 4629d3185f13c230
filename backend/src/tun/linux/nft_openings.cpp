#include "tun/linux/nft_openings.h"

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string_view>

namespace corvane::nft {

namespace {

struct ChainKey {
  std::string family, table, name;
  auto operator<=>(const ChainKey&) const = default;
};

struct ChainFacts {
  bool base_input = false;
  bool policy_drops = false;
  bool drops = false;  // a rule with a drop or reject verdict
  bool opened = false;
  std::vector<std::string> targets;   // jumps and gotos, in this table
  std::vector<std::uint64_t> marked;  // handles of rules carrying our comment
};

std::string text_of(const json::Value& object, std::string_view key) {
  std::optional<json::Value> v = object.find(key);
  return v && v->kind() == json::Value::Kind::string ? v->text() : std::string();
}

// Names go to nft as bare words; anything else could change the meaning of its command line.
bool plain_name(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == '.';
  });
}

void read_verdicts(const json::Value& expr, ChainFacts& facts) {
  for (const json::Value& statement : expr.items()) {
    if (statement.kind() != json::Value::Kind::object || statement.keys().empty()) continue;
    const std::string& kind = statement.keys()[0].name;
    const json::Value& body = statement.items()[0];
    if (kind == "drop" || kind == "reject") facts.drops = true;
    if (kind == "xt" && text_of(body, "type") == "target") {
      const std::string name = text_of(body, "name");
      if (name == "DROP" || name == "REJECT") facts.drops = true;
    }
    if (kind == "jump" || kind == "goto") {
      const std::string target = text_of(body, "target");
      if (!target.empty()) facts.targets.push_back(target);
    }
  }
}

std::map<ChainKey, ChainFacts> read_chains(const json::Value& ruleset) {
  std::map<ChainKey, ChainFacts> chains;
  std::optional<json::Value> list = ruleset.find("nftables");
  if (!list || list->kind() != json::Value::Kind::array) return chains;
  for (const json::Value& entry : list->items()) {
    if (entry.kind() != json::Value::Kind::object) continue;
    if (std::optional<json::Value> chain = entry.find("chain")) {
      ChainFacts& facts =
          chains[{text_of(*chain, "family"), text_of(*chain, "table"), text_of(*chain, "name")}];
      facts.base_input = text_of(*chain, "hook") == "input";
      facts.policy_drops = text_of(*chain, "policy") == "drop";
    } else if (std::optional<json::Value> rule = entry.find("rule")) {
      ChainFacts& facts =
          chains[{text_of(*rule, "family"), text_of(*rule, "table"), text_of(*rule, "chain")}];
      if (text_of(*rule, "comment") == kOpeningComment) {
        facts.opened = true;
        std::optional<json::Value> handle = rule->find("handle");
        if (handle && handle->kind() == json::Value::Kind::unsigned_integer) {
          facts.marked.push_back(handle->unsigned_integer());
        }
      }
      if (std::optional<json::Value> expr = rule->find("expr")) read_verdicts(*expr, facts);
    }
  }
  return chains;
}

bool can_drop(const std::map<ChainKey, ChainFacts>& chains, const ChainKey& start) {
  std::set<ChainKey> seen;
  std::function<bool(const ChainKey&)> visit = [&](const ChainKey& key) {
    if (!seen.insert(key).second) return false;
    auto it = chains.find(key);
    if (it == chains.end()) return false;
    if (it->second.drops) return true;
    return std::any_of(it->second.targets.begin(), it->second.targets.end(),
                       [&](const std::string& target) {
                         return visit({key.family, key.table, target});
                       });
  };
  auto it = chains.find(start);
  return it != chains.end() && (it->second.policy_drops || visit(start));
}

}  // namespace

std::vector<std::vector<std::string>> opening_commands(const json::Value& ruleset,
                                                       const std::vector<TableName>& skip) {
  std::vector<std::vector<std::string>> commands;
  const auto chains = read_chains(ruleset);
  for (const auto& [key, facts] : chains) {
    if (!facts.base_input || facts.opened) continue;
    if (key.family != "ip" && key.family != "inet") continue;
    if (key.table == kOwnTable || !plain_name(key.table) || !plain_name(key.name)) continue;
    if (std::find(skip.begin(), skip.end(), TableName{key.family, key.table}) != skip.end()) {
      continue;
    }
    if (!can_drop(chains, key)) continue;
    commands.push_back({"insert", "rule", key.family, key.table, key.name, "iifname",
                        adapter_interface(), "ip", "saddr", lan_cidr(), "accept", "comment",
                        "\"" + std::string(kOpeningComment) + "\""});
  }
  return commands;
}

std::vector<std::vector<std::string>> closing_commands(const json::Value& ruleset) {
  std::vector<std::vector<std::string>> commands;
  for (const auto& [key, facts] : read_chains(ruleset)) {
    if (key.table == kOwnTable || !plain_name(key.table) || !plain_name(key.name)) continue;
    for (std::uint64_t handle : facts.marked) {
      commands.push_back(
          {"delete", "rule", key.family, key.table, key.name, "handle", std::to_string(handle)});
    }
  }
  return commands;
}

}  // namespace corvane::nft
