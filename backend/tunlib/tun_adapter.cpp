#include "tun_adapter.h"

#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

#include "library_log.h"

namespace corvane::tunlib {

namespace {

// guards: the adapters of this process (g_adapters) and their names and session flags
std::mutex g_registry;
std::vector<Adapter*> g_adapters;

constexpr int kBusyRetries = 20;
constexpr auto kBusyPause = std::chrono::milliseconds(5);

std::string errno_text(int code) {
  return std::string(strerror(code)) + " (" + std::to_string(code) + ")";
}

// Every frame comes and goes behind a virtio-net header, which lets the stack hand over TCP
// segments of up to 64 KiB and leave checksums to us (segment_offload.h): far fewer reads, and
// far less of the stack's work per packet.
bool attach(int fd, const std::string& name, short kind = IFF_TAP) {
  ifreq ifr{};
  std::memcpy(ifr.ifr_name, name.data(), name.size());
  ifr.ifr_flags = short(kind | IFF_NO_PI | IFF_VNET_HDR);
  if (ioctl(fd, TUNSETIFF, &ifr) != 0) return false;
  // Without the offloads the stack sends whole packets with their checksums, which works too.
  (void)ioctl(fd, TUNSETOFFLOAD, TUN_F_CSUM | TUN_F_TSO4 | TUN_F_TSO_ECN);
  return true;
}

unsigned index_of(const std::string& name) {
  int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (sock < 0) return 0;
  ifreq ifr{};
  std::memcpy(ifr.ifr_name, name.data(), name.size());
  unsigned index = ioctl(sock, SIOCGIFINDEX, &ifr) == 0 ? unsigned(ifr.ifr_ifindex) : 0;
  ::close(sock);
  return index;
}

// The address the kernel gave the TAP device when it attached; an older TUN device has none.
Mac mac_of(int fd) {
  Mac mac{};
  ifreq ifr{};
  if (ioctl(fd, SIOCGIFHWADDR, &ifr) == 0) {
    std::memcpy(mac.data(), ifr.ifr_hwaddr.sa_data, mac.size());
  }
  return mac;
}

bool valid_name(const std::string& name) {
  return !name.empty() && name.size() < IFNAMSIZ &&
         name.find_first_of("/: \t\n") == std::string::npos;
}

}  // namespace

// An older adapter of this process still holds the name (its node has not let go yet): take the
// interface down and move it to a name of its own, so that the new adapter gets the name at once.
void retire_locked(Adapter& old) {
  const std::string new_name = "cvold" + std::to_string(old.if_index_);
  int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (sock < 0) return;
  ifreq ifr{};
  std::memcpy(ifr.ifr_name, old.name_.data(), old.name_.size());
  if (ioctl(sock, SIOCGIFFLAGS, &ifr) == 0 && (ifr.ifr_flags & IFF_UP)) {
    ifr.ifr_flags = short(ifr.ifr_flags & ~IFF_UP);
    ioctl(sock, SIOCSIFFLAGS, &ifr);
  }
  std::memcpy(ifr.ifr_newname, new_name.c_str(), new_name.size() + 1);
  if (ioctl(sock, SIOCSIFNAME, &ifr) == 0) {
    log(Level::info, "Adapter " + old.name_ + " of an earlier session renamed to " + new_name);
    old.name_ = new_name;
  }
  ::close(sock);
}

Adapter* Adapter::create(const std::string& name) {
  if (!valid_name(name)) {
    log(Level::error, "Invalid adapter name");
    errno = EINVAL;
    return nullptr;
  }
  int fd = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    log(Level::error, "Failed to open /dev/net/tun: " + errno_text(errno));
    return nullptr;
  }
  std::lock_guard lock(g_registry);
  bool ok = attach(fd, name);
  for (int retry = 0; !ok && errno == EBUSY && retry < kBusyRetries; ++retry) {
    auto old = std::find_if(g_adapters.begin(), g_adapters.end(),
                            [&](Adapter* a) { return a->name_ == name; });
    if (old != g_adapters.end()) {
      retire_locked(**old);
    } else {
      // An adapter closed a moment ago can linger: a tool that another thread is starting holds a
      // copy of its descriptor until its exec closes it.
      std::this_thread::sleep_for(kBusyPause);
    }
    ok = attach(fd, name);
  }
  if (!ok) {
    const int code = errno;
    log(Level::error, "Failed to create adapter " + name + ": " + errno_text(code));
    ::close(fd);
    errno = code;
    return nullptr;
  }
  return adopt_locked(fd, name, "created");
}

Adapter* Adapter::open(const std::string& name) {
  if (!valid_name(name)) {
    errno = EINVAL;
    return nullptr;
  }
  if (index_of(name) == 0) {
    errno = ENODEV;
    return nullptr;
  }
  int fd = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return nullptr;
  std::lock_guard lock(g_registry);
  // A TUN interface left by an earlier version refuses the TAP flags; taking it over still lets
  // the purge remove it.
  if (!attach(fd, name) && !(errno == EINVAL && attach(fd, name, IFF_TUN))) {
    const int code = errno;
    ::close(fd);
    errno = code;
    return nullptr;
  }
  return adopt_locked(fd, name, "opened");
}

Adapter* Adapter::adopt_locked(int fd, const std::string& name, const char* done) {
  // A persistent interface of that name left behind would outlive us: make it ours alone.
  ioctl(fd, TUNSETPERSIST, 0);
  // With an unlimited send buffer the kernel builds each written frame on a page fragment of its
  // own (the path for XDP), which costs a TAP device a quarter of its write rate; one byte less
  // keeps the plain allocation that TUN devices get, and no limit that matters.
  int send_buffer = std::numeric_limits<int>::max() - 1;
  ioctl(fd, TUNSETSNDBUF, &send_buffer);
  auto* adapter = new Adapter(fd, name, index_of(name), mac_of(fd));
  g_adapters.push_back(adapter);
  log(Level::info, "Adapter " + name + " " + done);
  return adapter;
}

void Adapter::close(Adapter* adapter) {
  if (!adapter) return;
  {
    std::lock_guard lock(g_registry);
    std::erase(g_adapters, adapter);
  }
  delete adapter;
}

Adapter::~Adapter() {
  ::close(fd_);
}

std::string Adapter::name() const {
  std::lock_guard lock(g_registry);
  return name_;
}

bool Adapter::claim_session() {
  std::lock_guard lock(g_registry);
  if (has_session_) return false;
  has_session_ = true;
  return true;
}

void Adapter::end_session() {
  std::lock_guard lock(g_registry);
  has_session_ = false;
}

}  // namespace corvane::tunlib
