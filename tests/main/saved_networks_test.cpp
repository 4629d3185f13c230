/*
 * Checks the functions that edit the networks list of a Config in memory. Entries are matched by
 * host_id, and a start puts its entry at the front, so the list runs from the latest start to the
 * oldest. The patch functions change an entry in place, and forgetting removes entries.
 */
#include "main/saved_networks.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

// Fields not named here keep their defaults, so tests set just what they check.
SavedNetwork net(std::string id, Role role = Role::member, std::string name = "n") {
  SavedNetwork n;
  n.role = role;
  n.name = std::move(name);
  n.host_id = std::move(id);
  return n;
}

std::vector<std::string> ids(const Config& c) {
  std::vector<std::string> out;
  for (auto& n : c.networks) out.push_back(n.host_id);
  return out;
}

TEST(SavedNetworks, StartOfSavedEntryMovesItFrontAndKeepsItsValues) {
  Config c;
  SavedNetwork b = net("b", Role::host, "Alt");
  b.my_ip = Ipv4(10, 77, 0, 1);
  b.members = {{"m", "M", Ipv4(10, 77, 0, 2)}};
  // With b listed twice, the first entry supplies name and members, and the second is dropped: a,
  // b, c, b becomes b, a, c. The name and role passed to the call are not used for a saved entry.
  c.networks = {net("a"), b, net("c"), net("b", Role::member, "zweites")};
  SavedNetwork chosen = record_start(c, Role::host, "Neu", "b", 99);
  EXPECT_EQ(chosen.name, "Alt");
  EXPECT_EQ(chosen.members.size(), 1u);
  EXPECT_EQ(chosen.last_used, 99u);
  EXPECT_EQ(ids(c), (std::vector<std::string>{"b", "a", "c"}));
  EXPECT_EQ(c.networks[0], chosen);
}

TEST(SavedNetworks, NewStartDropsTheNinthEntry) {
  Config c;
  // Fills the list to its limit of eight, so one more start pushes out the last entry, "7".
  for (int i = 0; i < 8; ++i) c.networks.push_back(net(std::to_string(i)));
  SavedNetwork chosen = record_start(c, Role::member, "", "neu", 5);
  EXPECT_EQ(chosen, (SavedNetwork{Role::member, "", "neu", std::nullopt, {}, 5}));
  EXPECT_EQ(ids(c), (std::vector<std::string>{"neu", "0", "1", "2", "3", "4", "5", "6"}));
}

TEST(SavedNetworks, UpdatesPatchOnlyTheFirstMatch) {
  Config c;
  c.networks = {net("x"), net("h", Role::member, "alt"), net("h", Role::member, "zwei")};
  // A marker value that joining must leave alone.
  c.networks[1].last_used = 7;
  patch_joined(c, "h", "Neu", Ipv4(10, 77, 0, 5));
  EXPECT_EQ(c.networks[1].name, "Neu");
  EXPECT_EQ(c.networks[1].my_ip, Ipv4(10, 77, 0, 5));
  EXPECT_EQ(c.networks[1].last_used, 7u);
  EXPECT_EQ(c.networks[2].name, "zwei");
  patch_members(c, "h", {{"m", "M", Ipv4(10, 77, 0, 2)}});
  EXPECT_EQ(c.networks[1].members.size(), 1u);
  // An empty list replaces the stored members; it does not mean "no change".
  patch_members(c, "h", {});
  EXPECT_TRUE(c.networks[1].members.empty());
  const Config before = c;
  // An unknown id must not add an entry.
  patch_joined(c, "unbekannt", "x", Ipv4(1, 2, 3, 4));
  EXPECT_EQ(c, before);
}

TEST(SavedNetworks, ForgetRemovesEveryExactMatch) {
  Config c;
  // The "A" shows that the match is case-sensitive.
  c.networks = {net("a"), net("b"), net("a"), net("A")};
  forget_saved(c, "a");
  EXPECT_EQ(ids(c), (std::vector<std::string>{"b", "A"}));
}

}  // namespace
}  // namespace corvane
