// The node's interface to the application.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "base/ipv4.h"
#include "node/known_member.h"

namespace corvane {

// A member was welcomed: the network's name and the address the host gave it.
struct Joined {
  std::string network_name;
  Ipv4 ip;
  bool operator==(const Joined&) const = default;
};

// The host's whole member list, after each admission.
struct Members {
  std::vector<KnownMember> list;
  bool operator==(const Members&) const = default;
};

using SavedNetworkUpdate = std::variant<Joined, Members>;

class NodeHooks {
 public:
  virtual ~NodeHooks() = default;
  // Something the user sees changed. Cheap, callable from any task at any rate: it only wakes
  // the state push.
  virtual void notify_changed() = 0;
  // Patches the saved network of this node and saves the settings.
  virtual void update_saved_network(SavedNetworkUpdate update) = 0;
};

}  // namespace corvane
