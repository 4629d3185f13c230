// A remembered member of a hosted network, as the host saves it with the network.
#pragma once

#include <string>

#include "base/ipv4.h"

namespace corvane {

struct KnownMember {
  std::string id;  // endpoint id, 64 lower-case hexadecimal characters
  std::string name;
  Ipv4 ip;
  bool operator==(const KnownMember&) const = default;
};

}  // namespace corvane
