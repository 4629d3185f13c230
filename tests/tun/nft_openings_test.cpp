#include "tun/linux/nft_openings.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace corvane::nft {
namespace {

constexpr std::string_view kMark =
    "Erlaubt Verbindungen aus dem Corvane-Netzwerk. Wird beim Beenden von Corvane entfernt.";

std::string chain(std::string family, std::string table, std::string name, std::string hook = "",
                  std::string policy = "accept") {
  std::string c = R"({"chain":{"family":")" + family + R"(","table":")" + table + R"(","name":")" +
                  name + R"(","handle":1)";
  if (!hook.empty()) {
    c += R"(,"type":"filter","hook":")" + hook + R"(","prio":0,"policy":")" + policy + "\"";
  }
  return c + "}}";
}

std::string rule(std::string family, std::string table, std::string name, int handle,
                 std::string verdict, std::string comment = "") {
  std::string r = R"({"rule":{"family":")" + family + R"(","table":")" + table + R"(","chain":")" +
                  name + R"(","handle":)" + std::to_string(handle);
  if (!comment.empty()) r += R"(,"comment":")" + comment + "\"";
  return r + R"(,"expr":[{"match":{"op":"==","left":{"meta":{"key":"iifname"}},"right":"lo"}},)" +
         verdict + "]}}";
}

json::Value ruleset(std::vector<std::string> entries) {
  std::string text = R"({"nftables":[{"metainfo":{"version":"1.0.6","json_schema_version":1}})";
  for (const auto& e : entries) text += "," + e;
  auto parsed = json::parse(text + "]}");
  EXPECT_TRUE(parsed) << text;
  return parsed ? std::move(*parsed) : json::Value();
}

std::vector<std::string> opened_chains(const std::vector<std::vector<std::string>>& commands) {
  std::vector<std::string> chains;
  for (const auto& c : commands) {
    EXPECT_EQ(c.size(), 13u);
    EXPECT_EQ(c[0], "insert");
    EXPECT_EQ(c[12], "\"" + std::string(kMark) + "\"");
    chains.push_back(c[2] + " " + c[3] + " " + c[4]);
  }
  return chains;
}

TEST(NftOpenings, InputChainsThatCanDropGetAnOpening) {
  const std::string accept = R"({"accept":null})";
  const std::string drop = R"({"drop":null})";
  const std::string reject = R"({"reject":{"type":"icmpx","expr":"admin-prohibited"}})";
  const std::string xt_reject = R"({"xt":{"type":"target","name":"REJECT"}})";
  struct Case {
    const char* name;
    std::vector<std::string> entries;
    std::vector<TableName> skip;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"no firewall", {}, {}, {}},
      {"a chain that accepts everything",
       {chain("inet", "filter", "input", "input"), rule("inet", "filter", "input", 2, accept)},
       {},
       {}},
      {"policy drop",
       {chain("inet", "filter", "input", "input", "drop")},
       {},
       {"inet filter input"}},
      {"a reject behind a jump, as firewalld's",
       {chain("inet", "firewalld", "filter_INPUT", "input"),
        chain("inet", "firewalld", "filter_IN_public"),
        rule("inet", "firewalld", "filter_INPUT", 3, R"({"jump":{"target":"filter_IN_public"}})"),
        rule("inet", "firewalld", "filter_IN_public", 4, reject)},
       {},
       {"inet firewalld filter_INPUT"}},
      {"firewalld opened through its zone",
       {chain("inet", "firewalld", "filter_INPUT", "input"),
        rule("inet", "firewalld", "filter_INPUT", 3, reject)},
       {{"inet", "firewalld"}},
       {}},
      {"iptables-nft's INPUT, opened through iptables",
       {chain("ip", "filter", "INPUT", "input", "drop"),
        rule("ip", "filter", "INPUT", 2, xt_reject)},
       {{"ip", "filter"}},
       {}},
      {"iptables-nft's INPUT without iptables",
       {chain("ip", "filter", "INPUT", "input"), rule("ip", "filter", "INPUT", 2, xt_reject)},
       {},
       {"ip filter INPUT"}},
      {"opened already",
       {chain("inet", "filter", "input", "input", "drop"),
        rule("inet", "filter", "input", 2, accept, std::string(kMark))},
       {},
       {}},
      {"jumps in a circle reach no drop",
       {chain("inet", "t", "in", "input"), chain("inet", "t", "a"),
        rule("inet", "t", "in", 2, R"({"jump":{"target":"a"}})"),
        rule("inet", "t", "a", 3, R"({"jump":{"target":"in"}})")},
       {},
       {}},
      {"our own tables, IPv6 only, other hooks and odd names stay",
       {chain("inet", "Corvane", "input", "input", "drop"),
        chain("ip6", "f", "input", "input", "drop"), chain("inet", "f", "output", "output", "drop"),
        chain("inet", "f", "fwd", "forward", "drop"),
        chain("inet", "f;x", "input", "input", "drop")},
       {},
       {}},
      {"two firewalls at once",
       {chain("inet", "a", "input", "input", "drop"), chain("ip", "b", "in", "input"),
        rule("ip", "b", "in", 2, drop)},
       {},
       {"inet a input", "ip b in"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(opened_chains(opening_commands(ruleset(c.entries), c.skip)), c.want);
  }
}

TEST(NftOpenings, ClosingDeletesOurMarkedRulesByHandleAndNothingElse) {
  const std::string accept = R"({"accept":null})";
  const auto rules = ruleset({
      chain("inet", "filter", "input", "input", "drop"),
      rule("inet", "filter", "input", 7, accept, std::string(kMark)),
      rule("inet", "filter", "input", 8, accept, "somebody else's"),
      rule("inet", "filter", "input", 9, accept),
      chain("inet", "firewalld", "filter_INPUT", "input"),
      rule("inet", "firewalld", "filter_INPUT", 12, accept, std::string(kMark)),
      chain("inet", "Corvane", "input", "input"),
      rule("inet", "Corvane", "input", 2, accept, std::string(kMark)),
  });
  const std::vector<std::vector<std::string>> want = {
      {"delete", "rule", "inet", "filter", "input", "handle", "7"},
      {"delete", "rule", "inet", "firewalld", "filter_INPUT", "handle", "12"},
  };
  EXPECT_EQ(closing_commands(rules), want);
  EXPECT_TRUE(closing_commands(ruleset({})).empty());
}

}  // namespace
}  // namespace corvane::nft
