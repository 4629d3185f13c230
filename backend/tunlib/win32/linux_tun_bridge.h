// For the scenarios under Wine: the stand-in's session carried over a Linux TUN device of the
// machine that Wine runs on, so that the Windows program's packets reach a real network stack.
// Wine runs Windows code as a Linux process, so the device is reached with Linux system calls.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class LinuxTunBridge {
 public:
  using Deliver = std::function<void(const BYTE* data, DWORD size)>;

  // Attaches to the existing TUN device `name` (layer 3, no packet header) and hands every packet
  // it reads to `deliver`, from a thread of its own. Null when the device cannot be attached.
  static std::unique_ptr<LinuxTunBridge> attach(const std::string& name, Deliver deliver);
  ~LinuxTunBridge();
  LinuxTunBridge(const LinuxTunBridge&) = delete;
  LinuxTunBridge& operator=(const LinuxTunBridge&) = delete;

  // Writes one packet to the device; a packet the device refuses is lost, as on a real link.
  void write(const BYTE* data, DWORD size);

 private:
  LinuxTunBridge(std::int64_t fd, Deliver deliver);
  static DWORD WINAPI read_loop(void* self);

  std::int64_t fd_;
  Deliver deliver_;
  std::atomic<bool> stop_{false};
  HANDLE thread_ = nullptr;
};

// The device name from CORVANE_STANDIN_LINUX_TUN; empty: sessions stay in memory.
std::string linux_tun_name();
