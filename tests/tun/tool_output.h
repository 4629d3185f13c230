// Asking the system's tools about the namespace a test runs in.
#pragma once

#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/ipv4.h"
#include "os/process.h"

namespace corvane::testing {

inline bool firewall_table_present() {
  const std::vector<std::string> args = {"list", "table", "inet", "Corvane"};
  auto out = os::run_captured("nft", args);
  return out && out->exit_code == 0;
}

inline std::string nft_ruleset() {
  const std::vector<std::string> args = {"list", "ruleset"};
  auto out = os::run_captured("nft", args);
  return out ? out->out : std::string();
}

// Waits for the firewall thread, which runs on its own.
inline bool wait_for_firewall_table() {
  for (int i = 0; i < 200; ++i) {
    if (firewall_table_present()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return false;
}

inline bool interface_exists(const char* name) {
  return if_nametoindex(name) != 0;
}

// An interface whose last descriptor closed goes at once, unless a tool that another thread is
// starting holds a copy of the descriptor for the moment until its exec.
inline bool interface_gone(unsigned index) {
  char name[IF_NAMESIZE];
  for (int i = 0; i < 200; ++i) {
    if (!if_indextoname(index, name)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

struct InterfaceState {
  Ipv4 address;
  Ipv4 netmask;
  Ipv4 broadcast;
  int mtu = 0;
  bool up = false;
};

inline std::optional<InterfaceState> interface_state(const char* name) {
  int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return std::nullopt;
  auto get = [&](unsigned long request, ifreq& ifr) {
    std::memset(&ifr, 0, sizeof ifr);
    std::strncpy(ifr.ifr_name, name, IFNAMSIZ - 1);
    return ::ioctl(s, request, &ifr) == 0;
  };
  auto addr = [](const sockaddr& sa) {
    return Ipv4(ntohl(reinterpret_cast<const sockaddr_in&>(sa).sin_addr.s_addr));
  };
  InterfaceState st;
  ifreq ifr;
  bool ok = get(SIOCGIFADDR, ifr);
  if (ok) st.address = addr(ifr.ifr_addr);
  ok = ok && get(SIOCGIFNETMASK, ifr);
  if (ok) st.netmask = addr(ifr.ifr_netmask);
  ok = ok && get(SIOCGIFBRDADDR, ifr);
  if (ok) st.broadcast = addr(ifr.ifr_broadaddr);
  ok = ok && get(SIOCGIFMTU, ifr);
  if (ok) st.mtu = ifr.ifr_mtu;
  ok = ok && get(SIOCGIFFLAGS, ifr);
  if (ok) st.up = ifr.ifr_flags & IFF_UP;
  ::close(s);
  if (!ok) return std::nullopt;
  return st;
}

}  // namespace corvane::testing
