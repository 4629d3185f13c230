/*
 * Maps interface names to indexes and back through the system's interface table, with the index
 * widened to 64 bits serving as the LUID.
 */
#include "os/interface.h"

#include <net/if.h>

#include <cerrno>

#include "os/system_error.h"

namespace corvane::os {

Result<std::uint64_t> interface_luid_from_alias(std::string_view alias) {
  // The view may lack a terminating zero, which if_nametoindex needs.
  const std::string name(alias);
  const unsigned index = if_nametoindex(name.c_str());
  if (index == 0) return fail(system_error(last_error()));
  return std::uint64_t(index);
}

Result<std::uint32_t> interface_index_from_luid(std::uint64_t luid) {
  // Rejected rather than truncated: 4294967297 would otherwise become index 1.
  if (luid == 0 || luid > UINT32_MAX) return fail(system_error(ENODEV));
  return std::uint32_t(luid);
}

Result<std::string> interface_alias_from_index(std::uint32_t index) {
  char name[IF_NAMESIZE];
  if (!if_indextoname(index, name)) return fail(system_error(last_error()));
  return std::string(name);
}

}  // namespace corvane::os
