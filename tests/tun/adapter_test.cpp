// The adapter's life in a namespace of its own: creation, address, firewall rule, teardown.
#include "tun/adapter.h"

#include <linux/capability.h>
#include <sys/syscall.h>

#include <thread>

#include <gtest/gtest.h>

#include "base/ui_language.h"
#include "netns_test.h"
#include "os/run_hidden.h"
#include "tool_output.h"
#include "tun/wintun_device.h"

namespace corvane {
namespace {

using testing::firewall_table_present;
using testing::interface_exists;
using testing::interface_gone;
using testing::interface_state;
using testing::wait_for_firewall_table;

// The fixture gives each test its own network namespace and data folder, so the fixed name Corvane
// cannot clash between tests. Without root the tests are skipped.
class AdapterTest : public testing::NetnsTest {};

TEST_F(AdapterTest, AppearsAsCorvaneAndTakesAddressMtuLinkAndRule) {
  auto guard = create_adapter(data_dir());
  ASSERT_TRUE(guard) << guard.error().to_string();
  ASSERT_TRUE(interface_exists("Corvane"));
  EXPECT_EQ(guard->adapter()->if_index(), if_nametoindex("Corvane"));
  const std::vector<std::string> details = {"-d", "-o", "link", "show", "dev", "Corvane"};
  auto link = os::run_captured("ip", details);
  ASSERT_TRUE(link);
  // Ethernet-style underneath, so that programs looking for a broadcast-capable LAN take it.
  EXPECT_NE(link->out.find("tun type tap"), std::string::npos) << link->out;
  EXPECT_NE(link->out.find("<BROADCAST,MULTICAST"), std::string::npos) << link->out;
  EXPECT_EQ(link->out.find("POINTOPOINT"), std::string::npos) << link->out;
  EXPECT_TRUE(std::filesystem::exists(data_dir() / "libwintun.so"));

  WintunDevice device(*guard);
  ASSERT_TRUE(device.set_ip(Ipv4(10, 77, 0, 5)));
  auto st = interface_state("Corvane");
  ASSERT_TRUE(st);
  EXPECT_EQ(st->address, Ipv4(10, 77, 0, 5));
  EXPECT_EQ(st->netmask, Ipv4(255, 255, 255, 0));
  EXPECT_EQ(st->broadcast, Ipv4(10, 77, 0, 255));
  EXPECT_EQ(st->mtu, 1280);
  EXPECT_TRUE(st->up);
  ASSERT_TRUE(wait_for_firewall_table());
  const std::string rules = testing::nft_ruleset();
  EXPECT_NE(rules.find("iifname \"Corvane\" ip saddr 10.77.0.0/24 accept"), std::string::npos)
      << rules;
  EXPECT_NE(
      rules.find(
          "Erlaubt Verbindungen aus dem Corvane-Netzwerk. Wird beim Beenden von Corvane entfernt."),
      std::string::npos);

  // A new address replaces the old one.
  ASSERT_TRUE(device.set_ip(Ipv4(10, 77, 0, 7)));
  st = interface_state("Corvane");
  ASSERT_TRUE(st);
  EXPECT_EQ(st->address, Ipv4(10, 77, 0, 7));
  const std::vector<std::string> show = {"-4", "-o", "address", "show", "dev", "Corvane"};
  auto listed = os::run_captured("ip", show);
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->out.find("10.77.0.5"), std::string::npos) << listed->out;
}

TEST_F(AdapterTest, CloseDeviceJoinsReaderRemovesRuleAndTheLastReferenceRemovesTheAdapter) {
  auto guard = create_adapter(data_dir());
  ASSERT_TRUE(guard) << guard.error().to_string();
  // Shared so that the test can hold the device past close_device and then drop it at a chosen
  // moment.
  auto device = std::make_shared<WintunDevice>(*guard);
  guard->start_reader([](std::span<const std::uint8_t>) { return true; });
  ASSERT_TRUE(guard->has_reader());
  ASSERT_TRUE(device->set_ip(Ipv4(10, 77, 0, 5)));
  ASSERT_TRUE(wait_for_firewall_table());

  // The reader sits in its wait on an empty ring; the shutdown event ends it there.
  close_device(*guard);
  // The guard object still exists here, but close_device has already emptied it of reader and
  // session.
  EXPECT_FALSE(guard->has_reader());
  EXPECT_FALSE(guard->session());
  EXPECT_FALSE(firewall_table_present());

  // The node's device still holds the session, and through it the adapter.
  const unsigned index = if_nametoindex("Corvane");
  EXPECT_NE(index, 0u);
  // A write that comes after close_device must still return, since the device keeps its session.
  // The content does not matter here.
  device->write_packet(std::vector<std::uint8_t>(40, 0));
  device.reset();
  EXPECT_TRUE(interface_gone(index));
}

TEST_F(AdapterTest, DroppingAGuardWithoutReaderReleasesTheAdapter) {
  // Kept outside the block, because the interface is looked up by index after its guard is gone.
  unsigned index = 0;
  {
    auto guard = create_adapter(data_dir());
    ASSERT_TRUE(guard) << guard.error().to_string();
    index = if_nametoindex("Corvane");
    ASSERT_NE(index, 0u);
    // The move takes the session with it and the interface stays. At the closing brace, moved is
    // destroyed first and releases the adapter; guard has no session left by then.
    AdapterGuard moved = std::move(*guard);
    EXPECT_FALSE(guard->session());
    EXPECT_TRUE(interface_exists("Corvane"));
  }
  EXPECT_TRUE(interface_gone(index));
  EXPECT_FALSE(firewall_table_present());
}

TEST_F(AdapterTest, TeardownJobOwnsAndDropsTheGuard) {
  auto guard = create_adapter(data_dir());
  ASSERT_TRUE(guard) << guard.error().to_string();
  // Read before the move below, in which the guard gives up what it holds.
  const unsigned index = guard->adapter()->if_index();
  teardown_job(std::move(*guard));
  EXPECT_TRUE(interface_gone(index));
}

// A rule is never put back after the teardown, however late the firewall thread runs.
TEST_F(AdapterTest, FirewallThreadAfterTeardownLeavesNoRule) {
  // How the two threads interleave differs from run to run, so the sequence is repeated.
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    auto guard = create_adapter(data_dir());
    ASSERT_TRUE(guard) << guard.error().to_string();
    WintunDevice device(*guard);
    ASSERT_TRUE(device.set_ip(Ipv4(10, 77, 0, 5)));
    // Follows set_ip without waiting for the table, so the teardown may overtake the firewall
    // thread.
    close_device(*guard);
    // Give a late firewall thread the time it would need.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(firewall_table_present());
  }
}

// The next start creates its adapter while the previous node may still hold its device: the new one
// gets the name at once, the old one goes when its holder lets go.
TEST_F(AdapterTest, SecondAdapterWhileTheFirstIsStillHeld) {
  auto first = create_adapter(data_dir());
  ASSERT_TRUE(first) << first.error().to_string();
  auto old_device = std::make_shared<WintunDevice>(*first);
  // The index identifies the old interface throughout, while the name passes to the new adapter.
  const std::uint32_t old_index = old_device->if_index();
  // Empties the first guard, yet old_device still holds the session, so the old interface lives
  // on.
  close_device(*first);

  auto second = create_adapter(data_dir());
  ASSERT_TRUE(second) << second.error().to_string();
  EXPECT_NE(second->adapter()->if_index(), old_index);
  EXPECT_EQ(if_nametoindex("Corvane"), second->adapter()->if_index());
  char old_name[IF_NAMESIZE] = {};
  // Succeeds only while the old interface exists, which shows that it was renamed and not removed.
  ASSERT_TRUE(if_indextoname(old_index, old_name));
  EXPECT_STRNE(old_name, "Corvane");

  WintunDevice device(*second);
  EXPECT_TRUE(device.set_ip(Ipv4(10, 77, 0, 5)));
  old_device.reset();
  // Dropping the old device must remove its own interface and leave the one that now bears the
  // name.
  EXPECT_TRUE(interface_gone(old_index));
  EXPECT_TRUE(interface_exists("Corvane"));
}

// Drops CAP_NET_ADMIN from the calling thread's effective set; capabilities belong to the thread.
bool drop_net_admin() {
  // A pid of 0 in the header means the calling thread.
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  // Version 3 spreads each set over two 32-bit words. CAP_NET_ADMIN is 12, so this clears bit 12
  // of word 0 and leaves the permitted set as it was.
  data[CAP_NET_ADMIN / 32].effective &= ~(1u << (CAP_NET_ADMIN % 32));
  return syscall(SYS_capset, &header, data) == 0;
}

TEST_F(AdapterTest, RefusalForLackOfRightsGivesTheAdministratorText) {
  struct Case {
    bool english;
    const char* text;
  };
  const Case cases[] = {
      {false,
       "Corvane braucht Administratorrechte. Bitte beim Start im Windows-Dialog auf „Ja“ klicken."},
      {true,
       "Corvane needs administrator rights. Please click “Yes” in the Windows prompt when it "
       "starts."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    set_ui_english(c.english);
    // Starts empty because the result is made on the other thread and stays empty if that thread
    // stops early.
    std::optional<Result<AdapterGuard>> result;
    // Only this short-lived thread loses the capability, so the next case and the fixture's
    // teardown keep it. A failed ASSERT inside the lambda leaves just the lambda, which is why
    // result is checked again after the join.
    std::thread([&] {
      ASSERT_TRUE(drop_net_admin());
      result.emplace(create_adapter(data_dir()));
    }).join();
    // The language is set back before the assertions below, as a failing one would leave the test
    // at once.
    set_ui_english(false);
    ASSERT_TRUE(result);
    ASSERT_FALSE(*result);
    EXPECT_EQ((*result).error().to_string(), c.text);
    EXPECT_FALSE(interface_exists("Corvane"));
  }
}

TEST_F(AdapterTest, RefusalByTheLibraryGivesTheAdapterText) {
  // Another kind of interface holds the name: the library cannot make a TAP adapter of it.
  const std::vector<std::string> tun = {"tuntap", "add", "dev", "Corvane", "mode", "tun"};
  ASSERT_TRUE(os::run_hidden("ip", tun));
  auto guard = create_adapter(data_dir());
  ASSERT_FALSE(guard);
  EXPECT_EQ(guard.error().to_string(),
            "Die virtuelle Netzwerkkarte konnte nicht erstellt werden: Failed to create adapter");
  EXPECT_TRUE(guard.error().causes().empty());
  EXPECT_TRUE(interface_exists("Corvane"));
}

TEST_F(AdapterTest, UnwritableDataFolderFailsTheStartWithThePlacementError) {
  // Root may write whatever the permission bits say, so a directory in the library file's place is
  // used to make the write fail.
  std::filesystem::create_directory(data_dir() / "libwintun.so");
  auto guard = create_adapter(data_dir());
  ASSERT_FALSE(guard);
  EXPECT_EQ(guard.error().message(), "libwintun.so konnte nicht abgelegt werden");
  // The library is placed before any adapter is made, so a failure there leaves no interface
  // behind.
  EXPECT_FALSE(interface_exists("Corvane"));
}

}  // namespace
}  // namespace corvane
