/*
 * Resolves an interface alias in a chain: UTF-8 to UTF-16, then to the LUID, then to the index.
 * The first step that fails ends it with its own code, so a partly filled InterfaceId is not
 * returned.
 */
#include "os/win32/interface_index_win32.h"

// winsock2 before windows.h, then the IP Helper headers.
#include <iphlpapi.h>
#include <netioapi.h>
#include <windows.h>
#include <winsock2.h>

#include "os/win32/system_error_win32.h"

namespace corvane::win32 {

Result<InterfaceId> interface_by_alias(std::string_view alias) {
  std::wstring wide = to_wide(alias);
  NET_LUID luid{};
  if (DWORD r = ConvertInterfaceAliasToLuid(wide.c_str(), &luid); r != NO_ERROR) {
    return fail(system_error(r));
  }
  NET_IFINDEX index = 0;
  if (DWORD r = ConvertInterfaceLuidToIndex(&luid, &index); r != NO_ERROR) {
    return fail(system_error(r));
  }
  return InterfaceId{luid.Value, index};
}

}  // namespace corvane::win32
