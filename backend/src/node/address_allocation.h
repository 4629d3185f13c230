// The choice of a new member's address in 10.77.0.0/24: pure, the caller holds the locks.
#pragma once

#include <optional>
#include <unordered_set>

#include "base/ipv4.h"

namespace corvane {

// A wanted address inside 10.77.0.2..254 that nobody uses, else the lowest free one of
// 10.77.0.2..254; none when all 253 are used.
std::optional<Ipv4> choose_new_address(const std::unordered_set<Ipv4>& used,
                                       std::optional<Ipv4> want);

}  // namespace corvane
