/*
 * Returns a free wanted address, otherwise scans upwards so that the lowest gap is filled first:
 * with .2 and .4 used, .3 is next.
 */
#include "node/address_allocation.h"

#include "base/virtual_lan.h"

namespace corvane {

std::optional<Ipv4> choose_new_address(const std::unordered_set<Ipv4>& used,
                                       std::optional<Ipv4> want) {
  if (want && is_member_ip(*want) && !used.contains(*want)) return want;
  for (std::uint32_t x = kFirstMemberIp.value; x <= kLastMemberIp.value; ++x) {
    if (!used.contains(Ipv4(x))) return Ipv4(x);
  }
  return std::nullopt;
}

}  // namespace corvane
