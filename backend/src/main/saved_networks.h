// Changes to the list of saved networks: the record of a start and the node's updates.
// Pure: the callers hold the settings mutex and save afterwards.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "main/config.h"

namespace corvane {

inline constexpr std::size_t kMaxSavedNetworks = 8;

// Records a start: the first entry with this host id (or a new one from role
// and name) gets `now` as last_used and moves to the front; every other entry
// with the id goes; the list keeps its first 8. Returns the chosen entry.
SavedNetwork record_start(Config& config, Role role, std::string_view name,
                          std::string_view host_id, std::uint64_t now);

// A member's Welcome: name and address of the first entry with this host id.
void patch_joined(Config& config, std::string_view host_id, std::string network_name, Ipv4 my_ip);

// The host's member list replaces the members of the first entry with this host id.
void patch_members(Config& config, std::string_view host_id, std::vector<KnownMember> members);

// Removes every entry whose host id is exactly `host_id`.
void forget_saved(Config& config, std::string_view host_id);

// Unix seconds now; 0 before 1970.
std::uint64_t unix_now();

}  // namespace corvane
