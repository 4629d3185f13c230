/*
 * Runs purge_system_changes against real adapters and firewall rules. The tests either start
 * without leftovers or call leave_changes_behind first, then compare the returned result with what
 * the system and the data folder show. Together they cover repeated purging, a full removal, and a
 * failure half-way that leaves the adapter in place.
 */
#include "tun/purge.h"

#include <gtest/gtest.h>

#include "netns_test.h"
#include "os/run_hidden.h"
#include "tool_output.h"
#include "tun/system_commands.h"

namespace corvane {
namespace {

using testing::firewall_table_present;
using testing::interface_exists;

class PurgeTest : public testing::NetnsTest {
 protected:
  // Needs at least one element: command[0] is the program, the rest its arguments. A failed ASSERT
  // leaves only this helper, so leave_changes_behind checks the resulting state itself.
  static void run(const std::vector<std::string>& command) {
    auto done = os::run_hidden(command[0], std::span(command).subspan(1));
    ASSERT_TRUE(done) << done.error().to_string();
  }
  // What an earlier run could have left: a persistent adapter "Corvane" and the firewall rule.
  static void leave_changes_behind() {
    run({"ip", "tuntap", "add", "dev", "Corvane", "mode", "tun"});
    const ToolCommand rule = install_firewall_command();
    auto done = os::run_hidden(rule.program, rule.args);
    ASSERT_TRUE(done) << done.error().to_string();
    ASSERT_TRUE(interface_exists("Corvane"));
    ASSERT_TRUE(firewall_table_present());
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

TEST_F(PurgeTest, RemovesALeftoverAdapterAndTheRule) {
  leave_changes_behind();
  // The index is read before the purge because the name no longer resolves once the adapter is
  // gone. interface_gone then polls it for up to 200 * 5 ms, about one second.
  const unsigned index = if_nametoindex("Corvane");
  auto purged = purge_system_changes(data_dir());
  ASSERT_TRUE(purged) << purged.error().to_string();
  EXPECT_TRUE(testing::interface_gone(index));
  EXPECT_FALSE(firewall_table_present());
  EXPECT_FALSE(std::filesystem::exists(data_dir() / "libwintun.so"));
}

TEST_F(PurgeTest, UnwritableDataFolderFailsAfterTheRuleIsGone) {
  leave_changes_behind();
  // A folder with the library's name blocks its placement, which also stops the adapter's removal.
  std::filesystem::create_directory(data_dir() / "libwintun.so");
  auto purged = purge_system_changes(data_dir());
  ASSERT_FALSE(purged);
  EXPECT_EQ(purged.error().message(), "libwintun.so konnte nicht abgelegt werden");
  EXPECT_FALSE(firewall_table_present());
  // The adapter stays as it was.
  EXPECT_TRUE(interface_exists("Corvane"));
}

}  // namespace
}  // namespace corvane
