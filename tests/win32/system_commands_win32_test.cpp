// The netsh argument arrays and the two PowerShell scripts, byte for byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tun/system_commands.h"

namespace corvane {
namespace {

using Args = std::vector<std::string>;

// Lines joined by a line feed, none after the last one.
std::string join_lines(const std::vector<std::pair<int, std::string>>& lines) {
  // The line feed goes in before each line but the first, so three lines hold two feeds and an
  // empty list gives an empty string.
  std::string s;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) s += '\n';
    // The number is the indent in spaces: {8, "}"} becomes eight spaces and a brace. The indent is
    // part of the bytes compared.
    s += std::string(std::size_t(lines[i].first), ' ') + lines[i].second;
  }
  return s;
}

// The arguments ahead of the script. Each test appends the whole script as one more element, so
// comparing the arrays also shows that its lines are not split into several arguments.
const Args kPowershellPrefix = {"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass",
                                "-Command"};

TEST(SystemCommands, NetshForAddressMtuAndRule) {
  auto name = tool_interface_name(23);
  ASSERT_TRUE(name);
  EXPECT_EQ(*name, "23");

  auto address = address_commands(*name, Ipv4(10, 77, 0, 5));
  ASSERT_EQ(address.size(), 1u);
  EXPECT_EQ(address[0].program, "netsh");
  EXPECT_EQ(address[0].args, (Args{"interface", "ipv4", "set", "address", "name=23",
                                   "source=static", "address=10.77.0.5", "mask=255.255.255.0"}));

  // The address command takes the interface as "name=23", this one as a bare "23".
  auto mtu = mtu_command(*name);
  EXPECT_EQ(mtu.program, "netsh");
  EXPECT_EQ(mtu.args,
            (Args{"interface", "ipv4", "set", "subinterface", "23", "mtu=1280", "store=active"}));

  // The rule name must equal the DisplayName the firewall script gives its rule, or the delete
  // would not find it.
  auto remove = remove_firewall_command();
  EXPECT_EQ(remove.program, "netsh");
  EXPECT_EQ(remove.args, (Args{"advfirewall", "firewall", "delete", "rule", "name=Corvane"}));
}

TEST(SystemCommands, FirewallScript) {
  const std::string script = join_lines({
      {0, "$ErrorActionPreference='SilentlyContinue'"},
      {8, "Get-NetFirewallRule -DisplayName 'Corvane' | Remove-NetFirewallRule"},
      {8,
       "New-NetFirewallRule -DisplayName 'Corvane' -Description 'Erlaubt Verbindungen aus dem "
       "Corvane-Netzwerk. Wird beim Beenden von Corvane entfernt.' -Direction Inbound -Action "
       "Allow -InterfaceAlias 'Corvane' -RemoteAddress 10.77.0.0/24 -Profile Any | Out-Null"},
  });
  auto command = install_firewall_command();
  EXPECT_EQ(command.program, "powershell");
  Args want = kPowershellPrefix;
  want.push_back(script);
  EXPECT_EQ(command.args, want);
  // These checks look at the command itself and do not depend on join_lines: three lines, two
  // feeds, no carriage return.
  const std::string& got = command.args.back();
  EXPECT_EQ(std::count(got.begin(), got.end(), '\n'), 2);
  EXPECT_EQ(got.find('\r'), std::string::npos);
}

// The network category runs on its own, so that a teardown never waits for its 15 s.
TEST(SystemCommands, NetworkProfileScript) {
  // 30 rounds with a sleep of 500 ms make the 15 s; the break ends the loop as soon as a profile
  // has been found and set.
  const std::string script = join_lines({
      {0, "$ErrorActionPreference='SilentlyContinue'"},
      {8, "for ($i = 0; $i -lt 30; $i++) {"},
      {12, "if (Get-NetConnectionProfile -InterfaceAlias 'Corvane') {"},
      {16, "Set-NetConnectionProfile -InterfaceAlias 'Corvane' -NetworkCategory Private; break"},
      {12, "}"},
      {12, "Start-Sleep -Milliseconds 500"},
      {8, "}"},
  });
  auto command = network_profile_command();
  // Stops here when there is no command, since the lines below dereference it.
  ASSERT_TRUE(command);
  EXPECT_EQ(command->program, "powershell");
  Args want = kPowershellPrefix;
  want.push_back(script);
  EXPECT_EQ(command->args, want);
  const std::string& got = command->args.back();
  EXPECT_EQ(std::count(got.begin(), got.end(), '\n'), 6);
  EXPECT_EQ(got.find('\r'), std::string::npos);
  EXPECT_EQ(got.back(), '}');
}

TEST(SystemCommands, NetworkListScript) {
  // Raw strings keep the registry backslashes and inner double quotes as they are. PowerShell
  // expands $base only within double quotes, hence "$base\Profiles" beside single-quoted literals.
  const std::string script = join_lines({
      {0, "$ErrorActionPreference='SilentlyContinue'"},
      {8, R"($base = 'HKLM:\SOFTWARE\Microsoft\Windows NT\CurrentVersion\NetworkList')"},
      {8,
       R"(Get-ChildItem "$base\Profiles" | Where-Object { (Get-ItemProperty $_.PSPath).Description -like 'Corvane*' -or (Get-ItemProperty $_.PSPath).ProfileName -like 'Corvane*' } | Remove-Item -Recurse -Force)"},
      {8,
       R"(Get-ChildItem "$base\Signatures\Unmanaged" | Where-Object { (Get-ItemProperty $_.PSPath).Description -like 'Corvane*' } | Remove-Item -Recurse -Force)"},
  });
  auto commands = network_list_purge_commands();
  // An assertion, because commands[0] is read next.
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0].program, "powershell");
  Args want = kPowershellPrefix;
  want.push_back(script);
  EXPECT_EQ(commands[0].args, want);
  EXPECT_NE(commands[0].args.back().back(), '\n');
}

}  // namespace
}  // namespace corvane
