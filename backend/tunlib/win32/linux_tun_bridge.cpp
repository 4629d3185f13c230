#include "linux_tun_bridge.h"

#include <cstring>
#include <vector>

namespace {

// Linux x86-64 system calls, issued directly: there is no C library for them on this side
// (a Windows long has 32 bits, so every argument is 64 bits wide here).
std::int64_t linux_syscall(std::int64_t number, std::int64_t a = 0, std::int64_t b = 0,
                           std::int64_t c = 0) {
  std::int64_t result;
  asm volatile("syscall"
               : "=a"(result)
               : "a"(number), "D"(a), "S"(b), "d"(c)
               : "rcx", "r11", "memory");
  return result;
}

constexpr std::int64_t kRead = 0, kWrite = 1, kOpen = 2, kClose = 3, kPoll = 7, kIoctl = 16;
constexpr std::int64_t kReadWrite = 2, kCloseOnExec = 02000000;
constexpr std::int64_t kTunSetIff = 0x400454ca;
constexpr short kIffTun = 0x0001, kIffNoPi = 0x1000;
constexpr short kPollIn = 0x0001;
constexpr std::int64_t kEintr = -4;

struct LinuxIfreq {
  char name[16];
  short flags;
  char pad[22];
};

struct LinuxPollFd {
  int fd;
  short events;
  short revents;
};

}  // namespace

std::string linux_tun_name() {
  char value[64];
  const DWORD n = GetEnvironmentVariableA("CORVANE_STANDIN_LINUX_TUN", value, sizeof value);
  return n > 0 && n < sizeof value ? std::string(value, n) : std::string();
}

std::unique_ptr<LinuxTunBridge> LinuxTunBridge::attach(const std::string& name, Deliver deliver) {
  if (name.empty() || name.size() >= 16) return nullptr;
  const std::int64_t fd = linux_syscall(kOpen, reinterpret_cast<std::int64_t>("/dev/net/tun"),
                                        kReadWrite | kCloseOnExec);
  if (fd < 0) return nullptr;
  LinuxIfreq request{};
  std::memcpy(request.name, name.data(), name.size());
  request.flags = kIffTun | kIffNoPi;
  if (linux_syscall(kIoctl, fd, static_cast<std::int64_t>(kTunSetIff),
                    reinterpret_cast<std::int64_t>(&request)) < 0) {
    linux_syscall(kClose, fd);
    return nullptr;
  }
  std::unique_ptr<LinuxTunBridge> bridge(new LinuxTunBridge(fd, std::move(deliver)));
  bridge->thread_ = CreateThread(nullptr, 0, &LinuxTunBridge::read_loop, bridge.get(), 0, nullptr);
  if (!bridge->thread_) return nullptr;
  return bridge;
}

LinuxTunBridge::LinuxTunBridge(std::int64_t fd, Deliver deliver)
    : fd_(fd), deliver_(std::move(deliver)) {}

LinuxTunBridge::~LinuxTunBridge() {
  stop_ = true;
  if (thread_) {
    WaitForSingleObject(thread_, INFINITE);
    CloseHandle(thread_);
  }
  linux_syscall(kClose, fd_);
}

void LinuxTunBridge::write(const BYTE* data, DWORD size) {
  while (linux_syscall(kWrite, fd_, reinterpret_cast<std::int64_t>(data), size) == kEintr) {
  }
}

DWORD WINAPI LinuxTunBridge::read_loop(void* self) {
  auto* bridge = static_cast<LinuxTunBridge*>(self);
  std::vector<BYTE> buffer(65536);
  while (!bridge->stop_) {
    // A short wait, so that the end of the session is noticed without a wake-up of its own.
    LinuxPollFd p{static_cast<int>(bridge->fd_), kPollIn, 0};
    if (linux_syscall(kPoll, reinterpret_cast<std::int64_t>(&p), 1, 100) <= 0) continue;
    const std::int64_t n =
        linux_syscall(kRead, bridge->fd_, reinterpret_cast<std::int64_t>(buffer.data()),
                      static_cast<std::int64_t>(buffer.size()));
    if (n > 0) bridge->deliver_(buffer.data(), static_cast<DWORD>(n));
  }
  return 0;
}
