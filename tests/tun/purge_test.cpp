#include "tun/purge.h"

#include <gtest/gtest.h>

#include "netns_test.h"
#include "os/run_hidden.h"
#include "tool_output.h"
#include "tun/linux/nft_openings.h"
#include "tun/system_commands.h"

namespace corvane {
namespace {

using testing::firewall_table_present;
using testing::interface_exists;

class PurgeTest : public testing::NetnsTest {
 protected:
  static void run(const std::vector<std::string>& command) {
    auto done = os::run_hidden(command[0], std::span(command).subspan(1));
    ASSERT_TRUE(done) << done.error().to_string();
  }
  // What an earlier run could have left: a persistent adapter "Corvane" (TAP, or TUN from an
  // earlier version), the firewall rule, the copy of limited broadcasts and an opening in a
  // firewall that drops by default.
  static void leave_changes_behind(const char* mode = "tap") {
    run({"ip", "tuntap", "add", "dev", "Corvane", "mode", mode});
    std::vector<ToolCommand> changes = {install_firewall_command()};
    for (auto& copy : limited_broadcast_commands(Ipv4(10, 77, 0, 5))) changes.push_back(copy);
    changes.push_back({"nft",
                       {"add table inet filter ; add chain inet filter input { type filter "
                        "hook input priority 0 ; policy drop ; }"}});
    changes.push_back({"nft",
                       {"insert rule inet filter input iifname \"Corvane\" accept comment \"" +
                        std::string(nft::kOpeningComment) + "\""}});
    for (const ToolCommand& change : changes) {
      auto done = os::run_hidden(change.program, change.args);
      ASSERT_TRUE(done) << change.args[0] << ": " << done.error().to_string();
    }
    ASSERT_TRUE(interface_exists("Corvane"));
    ASSERT_TRUE(firewall_table_present());
  }
  // Only the firewall that was there before: no table or rule of ours.
  static void expect_no_trace() {
    const std::string rules = testing::nft_ruleset();
    EXPECT_EQ(rules.find("Corvane"), std::string::npos) << rules;
    EXPECT_NE(rules.find("policy drop"), std::string::npos) << rules;
  }
};

TEST_F(PurgeTest, CleanSystemSucceedsTwiceAndLeavesNoFile) {
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    auto purged = purge_system_changes(data_dir());
    ASSERT_TRUE(purged) << purged.error().to_string();
    EXPECT_FALSE(std::filesystem::exists(data_dir() / "libwintun.so"));
    EXPECT_FALSE(interface_exists("Corvane"));
  }
}

TEST_F(PurgeTest, RemovesALeftoverAdapterTheRuleAndTheOpenings) {
  for (const char* mode : {"tap", "tun"}) {
    SCOPED_TRACE(mode);
    leave_changes_behind(mode);
    const unsigned index = if_nametoindex("Corvane");
    auto purged = purge_system_changes(data_dir());
    ASSERT_TRUE(purged) << purged.error().to_string();
    EXPECT_TRUE(testing::interface_gone(index));
    EXPECT_FALSE(firewall_table_present());
    expect_no_trace();
    EXPECT_FALSE(std::filesystem::exists(data_dir() / "libwintun.so"));
    run({"nft", "flush", "ruleset"});
  }
}

TEST_F(PurgeTest, UnwritableDataFolderFailsAfterTheRuleIsGone) {
  leave_changes_behind();
  std::filesystem::create_directory(data_dir() / "libwintun.so");
  auto purged = purge_system_changes(data_dir());
  ASSERT_FALSE(purged);
  EXPECT_EQ(purged.error().message(), "libwintun.so konnte nicht abgelegt werden");
  EXPECT_FALSE(firewall_table_present());
  expect_no_trace();
  // The adapter stays as it was.
  EXPECT_TRUE(interface_exists("Corvane"));
}

}  // namespace
}  // namespace corvane
