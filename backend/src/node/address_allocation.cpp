/*
 * Tries the wanted address first and then scans upward, so .0, .1 and .255 are never given out.
 * With .2 and .3 used, a wish for .3 gives .4.
 */
#include "node/address_allocation.h"

namespace corvane {

namespace {
constexpr bool assignable(Ipv4 a) {
  return a.octet(0) == 10 && a.octet(1) == 77 && a.octet(2) == 0 && a.octet(3) >= 2 &&
         a.octet(3) <= 254;
}
}  // namespace

std::optional<Ipv4> choose_new_address(const std::unordered_set<Ipv4>& used,
                                       std::optional<Ipv4> want) {
  if (want && assignable(*want) && !used.contains(*want)) return want;
  for (unsigned x = 2; x <= 254; ++x) {
    const Ipv4 a(10, 77, 0, std::uint8_t(x));
    if (!used.contains(a)) return a;
  }
  return std::nullopt;
}

}  // namespace corvane
