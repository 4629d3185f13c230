/*
 * Walks the system's interface list and returns the addresses that pass the filters as text, or an
 * empty list when the system call fails.
 */
#include "p2p/ice/local_addresses.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <sys/socket.h>

namespace corvane::p2p {

std::vector<std::string> local_addresses() {
  std::vector<std::string> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  for (ifaddrs* i = list; i; i = i->ifa_next) {
    // An interface can be listed without an address, so the null test must come before the family
    // is read.
    if (!i->ifa_addr || !(i->ifa_flags & IFF_UP) || (i->ifa_flags & IFF_LOOPBACK) ||
        (i->ifa_flags & IFF_POINTOPOINT)) {
      continue;
    }
    int family = i->ifa_addr->sa_family;
    if (family != AF_INET && family != AF_INET6) continue;
    if (i->ifa_name == kAdapterName) continue;
    char buf[NI_MAXHOST];
    socklen_t len = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
    if (getnameinfo(i->ifa_addr, len, buf, sizeof buf, nullptr, 0, NI_NUMERICHOST) != 0) continue;
    std::string a = buf;
    if (excluded_candidate(a)) continue;
    out.push_back(std::move(a));
  }
  freeifaddrs(list);
  return out;
}

}  // namespace corvane::p2p
