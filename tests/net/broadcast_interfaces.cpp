// Lists the interfaces that a LAN program would broadcast on, the way such programs find them:
// SIOCGIFCONF for the interfaces with an IPv4 address, SIOCGIFFLAGS for those that are up and
// broadcast-capable. One line per interface: its name and its broadcast address.
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

int main() {
  const int sock = socket(AF_INET, SOCK_DGRAM, 0);
  if (sock < 0) return perror("socket"), 1;
  std::vector<ifreq> reqs(64);
  ifconf conf{};
  conf.ifc_len = int(reqs.size() * sizeof(ifreq));
  conf.ifc_req = reqs.data();
  if (ioctl(sock, SIOCGIFCONF, &conf) != 0) return perror("SIOCGIFCONF"), 1;
  for (int i = 0; i < conf.ifc_len / int(sizeof(ifreq)); ++i) {
    ifreq flags = reqs[std::size_t(i)];
    if (ioctl(sock, SIOCGIFFLAGS, &flags) != 0) continue;
    if (!(flags.ifr_flags & IFF_UP) || !(flags.ifr_flags & IFF_BROADCAST)) continue;
    ifreq broadcast = reqs[std::size_t(i)];
    if (ioctl(sock, SIOCGIFBRDADDR, &broadcast) != 0) continue;
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&broadcast.ifr_broadaddr)->sin_addr, text,
              sizeof text);
    std::printf("%s %s\n", reqs[std::size_t(i)].ifr_name, text);
  }
  close(sock);
  return 0;
}
