/*
 * Edits the saved list in place, with the host id as the key that each lookup and removal matches
 * on. Recording a start leaves one entry for the id, at the front, and the later patches find that
 * entry by the same id. A patch whose id is not in the list changes nothing.
 */
#include "main/saved_networks.h"

#include <algorithm>
#include <chrono>

namespace corvane {

namespace {

SavedNetwork* first_with(Config& config, std::string_view host_id) {
  for (SavedNetwork& n : config.networks)
    if (n.host_id == host_id) return &n;
  return nullptr;
}

}  // namespace

SavedNetwork record_start(Config& config, Role role, std::string_view name,
                          std::string_view host_id, std::uint64_t now) {
  SavedNetwork chosen;
  if (const SavedNetwork* found = first_with(config, host_id)) {
    chosen = *found;
  } else {
    chosen.role = role;
    chosen.name = std::string(name);
    chosen.host_id = std::string(host_id);
  }
  chosen.last_used = now;
  // `chosen` has to be a copy made before this line, which erases the original along with its
  // duplicates. With 8 other networks in the list the insert makes 9, and the resize drops the
  // last.
  forget_saved(config, host_id);
  config.networks.insert(config.networks.begin(), chosen);
  if (config.networks.size() > kMaxSavedNetworks) config.networks.resize(kMaxSavedNetworks);
  return chosen;
}

void patch_joined(Config& config, std::string_view host_id, std::string network_name, Ipv4 my_ip) {
  if (SavedNetwork* n = first_with(config, host_id)) {
    n->name = std::move(network_name);
    n->my_ip = my_ip;
  }
}

void patch_members(Config& config, std::string_view host_id, std::vector<KnownMember> members) {
  if (SavedNetwork* n = first_with(config, host_id)) n->members = std::move(members);
}

void forget_saved(Config& config, std::string_view host_id) {
  std::erase_if(config.networks, [&](const SavedNetwork& n) { return n.host_id == host_id; });
}

std::uint64_t unix_now() {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count();
  return s < 0 ? 0 : std::uint64_t(s);
}

}  // namespace corvane
