// The firewalls of a Linux desktop, each opened in its own terms:
//   1. firewalld, when it runs: the adapter joins its trusted zone for the running system only (a
//      rule put into its tables would vanish at its next reload);
//   2. iptables (ufw sits on it): an accept at the head of the filter table's INPUT chain when
//      that chain can drop;
//   3. nftables: an accept at the head of every other input base chain that can drop
//      (nft_openings.h).
// Every rule carries the opening comment, so that closing finds exactly ours.
#include "tun/firewall_openings.h"

#include <optional>
#include <string>
#include <vector>

#include "base/json_value.h"
#include "base/virtual_lan.h"
#include "os/process.h"
#include "tun/linux/nft_openings.h"

namespace corvane {

namespace {

constexpr int kMaxIptablesRules = 16;

std::optional<os::ProcessOutput> run(std::string_view program, std::vector<std::string> args) {
  auto out = os::run_captured(program, args);
  if (!out) return std::nullopt;
  return std::move(*out);
}

bool succeeds(std::string_view program, std::vector<std::string> args) {
  auto out = run(program, std::move(args));
  return out && out->exit_code == 0;
}

bool firewalld_running() {
  return succeeds("firewall-cmd", {"--state"});
}

// The INPUT chain as iptables shows it, when iptables is there at all.
std::optional<std::string> iptables_input() {
  auto out = run("iptables", {"-w", "-S", "INPUT"});
  if (!out || out->exit_code != 0) return std::nullopt;
  return std::move(out->out);
}

// iptables-nft keeps its chains in the nftables table "ip filter": opened through iptables,
// which must be able to read them back.
bool iptables_on_nftables() {
  auto out = run("iptables", {"-V"});
  return out && out->exit_code == 0 && out->out.find("nf_tables") != std::string::npos;
}

bool iptables_can_drop(const std::string& input) {
  return input.find("-P INPUT DROP") != std::string::npos ||
         input.find("-j DROP") != std::string::npos ||
         input.find("-j REJECT") != std::string::npos || input.find("-j ufw") != std::string::npos;
}

std::vector<std::string> iptables_rule(std::string_view action) {
  return {"-w",
          std::string(action),
          "INPUT",
          "-i",
          std::string(kAdapterName),
          "-s",
          lan_cidr(),
          "-m",
          "comment",
          "--comment",
          std::string(nft::kOpeningComment),
          "-j",
          "ACCEPT"};
}

bool iptables_opened(const std::string& input) {
  return input.find(nft::kOpeningComment) != std::string::npos;
}

std::optional<json::Value> nft_ruleset() {
  auto out = run("nft", {"-j", "list", "ruleset"});
  if (!out || out->exit_code != 0) return std::nullopt;
  auto parsed = json::parse(out->out);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

}  // namespace

void open_running_firewalls() {
  std::vector<nft::TableName> opened_otherwise;
  if (firewalld_running()) {
    (void)succeeds("firewall-cmd", {"--zone=trusted", "--change-interface=Corvane"});
    opened_otherwise.push_back({"inet", "firewalld"});
  }
  if (auto input = iptables_input()) {
    if (iptables_can_drop(*input) && !iptables_opened(*input)) {
      std::vector<std::string> insert = iptables_rule("-I");
      insert.insert(insert.begin() + 3, "1");
      (void)succeeds("iptables", std::move(insert));
    }
    if (iptables_on_nftables()) opened_otherwise.push_back({"ip", "filter"});
  }
  if (auto ruleset = nft_ruleset()) {
    for (auto& command : nft::opening_commands(*ruleset, opened_otherwise)) {
      (void)succeeds("nft", std::move(command));
    }
  }
}

void close_running_firewalls() {
  if (firewalld_running()) {
    (void)succeeds("firewall-cmd", {"--zone=trusted", "--remove-interface=Corvane"});
  }
  for (int i = 0; i < kMaxIptablesRules; ++i) {
    auto input = iptables_input();
    if (!input || !iptables_opened(*input)) break;
    if (!succeeds("iptables", iptables_rule("-D"))) break;
  }
  if (auto ruleset = nft_ruleset()) {
    for (auto& command : nft::closing_commands(*ruleset)) (void)succeeds("nft", std::move(command));
  }
}

}  // namespace corvane
