/*
 * Asks Windows for its adapters and returns the unicast addresses that pass the filters as text,
 * or an empty list when the query fails.
 */
#include <winsock2.h>
#include <ws2tcpip.h>
// after winsock2.h, which it needs first
#include <iphlpapi.h>

#include <string>
#include <vector>

#include "p2p/ice/local_addresses.h"

namespace corvane::p2p {

std::vector<std::string> local_addresses() {
  std::vector<std::string> out;
  // The list's size is known only after a first call; it may grow in between.
  std::vector<unsigned char> buffer(16 * 1024);
  ULONG size = static_cast<ULONG>(buffer.size());
  const ULONG flags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
  ULONG rc = ERROR_BUFFER_OVERFLOW;
  // A call that finds the buffer too small writes the needed size into size, and the next round
  // grows to it: if 20000 bytes are needed, the first try with 16384 fails and the second has
  // room. After three tries it gives up.
  for (int attempt = 0; attempt < 3 && rc == ERROR_BUFFER_OVERFLOW; ++attempt) {
    buffer.resize(size);
    rc = ::GetAdaptersAddresses(AF_UNSPEC, flags, nullptr,
                                reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
  }
  if (rc != NO_ERROR) return out;
  const std::wstring adapter(kAdapterName.begin(), kAdapterName.end());  // ASCII
  // The entries and the strings they point to lie inside buffer, so it must not be resized during
  // the walk.
  for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); a; a = a->Next) {
    if (a->OperStatus != IfOperStatusUp || a->IfType == IF_TYPE_SOFTWARE_LOOPBACK ||
        a->IfType == IF_TYPE_PPP || a->IfType == IF_TYPE_TUNNEL)
      continue;
    if (a->FriendlyName && a->FriendlyName == adapter) continue;
    for (auto* u = a->FirstUnicastAddress; u; u = u->Next) {
      const sockaddr* sa = u->Address.lpSockaddr;
      if (!sa || (sa->sa_family != AF_INET && sa->sa_family != AF_INET6)) continue;
      char buf[NI_MAXHOST];
      if (getnameinfo(sa, u->Address.iSockaddrLength, buf, sizeof buf, nullptr, 0,
                      NI_NUMERICHOST) != 0)
        continue;
      std::string text = buf;
      if (excluded_candidate(text)) continue;
      out.push_back(std::move(text));
    }
  }
  return out;
}

}  // namespace corvane::p2p
