// The settings record kept in "corvane.json": display name, secret key, saved networks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/ipv4.h"
#include "node/known_member.h"

namespace corvane {

enum class Role : std::uint8_t { host = 0, member = 1 };

// "host" or "member".
std::string_view role_name(Role role);

struct SavedNetwork {
  Role role = Role::host;
  std::string name;
  std::string host_id;  // 64 lower-case hex; the key entries are found by
  std::optional<Ipv4> my_ip;
  std::vector<KnownMember> members;  // host only
  std::uint64_t last_used = 0;       // Unix seconds of the last start
  bool operator==(const SavedNetwork&) const = default;
};

struct Config {
  std::string name;
  std::string secret_key;  // the Ed25519 seed as 64 lower-case hex; empty until first needed
  std::vector<SavedNetwork> networks;
  bool operator==(const Config&) const = default;
};

// The whole settings text; any violation of the format refuses the whole file.
Result<Config> read_config(std::string_view text);

// The pretty file form: two-space indentation, every key written, no final line end.
std::string write_config(const Config& config);

}  // namespace corvane
