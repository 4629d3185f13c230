// winsock2 before windows.h, then the IP Helper headers.
#include <iphlpapi.h>
#include <netioapi.h>
#include <windows.h>
#include <winsock2.h>

#include "os/interface.h"
#include "os/system_error.h"
#include "os/win32/wide_text_win32.h"

namespace corvane::os {

// Each IP Helper call answers its error code itself (NO_ERROR on success).
Result<std::uint64_t> interface_luid_from_alias(std::string_view alias) {
  // The call needs null-terminated UTF-16, so `wide` has to live until it returns.
  const std::wstring wide = win32::to_wide(alias);
  NET_LUID luid{};
  if (DWORD r = ConvertInterfaceAliasToLuid(wide.c_str(), &luid); r != NO_ERROR) {
    return fail(system_error(r));
  }
  return std::uint64_t(luid.Value);
}

Result<std::uint32_t> interface_index_from_luid(std::uint64_t luid) {
  NET_LUID l{};
  // NET_LUID is a union: setting Value fills all 64 bits, the reverse of what
  // interface_luid_from_alias() returns.
  l.Value = luid;
  NET_IFINDEX index = 0;
  if (DWORD r = ConvertInterfaceLuidToIndex(&l, &index); r != NO_ERROR)
    return fail(system_error(r));
  return std::uint32_t(index);
}

// Goes through the LUID, as the alias call takes no index. An index that names no interface fails
// at the first step.
Result<std::string> interface_alias_from_index(std::uint32_t index) {
  NET_LUID luid{};
  if (DWORD r = ConvertInterfaceIndexToLuid(index, &luid); r != NO_ERROR) {
    return fail(system_error(r));
  }
  // One place more than IF_MAX_STRING_SIZE for the terminator; the length passed below counts
  // characters, not bytes.
  wchar_t alias[IF_MAX_STRING_SIZE + 1] = {};
  if (DWORD r = ConvertInterfaceLuidToAlias(&luid, alias, IF_MAX_STRING_SIZE + 1); r != NO_ERROR) {
    return fail(system_error(r));
  }
  return win32::to_utf8(alias);
}

}  // namespace corvane::os
