// An adapter of the stand-in library: one TAP interface of the kernel (Ethernet-style, so that
// programs see a broadcast-capable LAN), held through its file descriptor. The interface lives only
// while the descriptor is open, so closing the adapter removes it from the system, also one that
// was opened as a leftover.
#pragma once

#include <string>

#include "ethernet_frame.h"

namespace corvane::tunlib {

class Adapter {
 public:
  // Makes a new interface of that name. The thread's last error tells why it failed.
  static Adapter* create(const std::string& name);
  // Takes over an existing TAP (or older TUN) interface of that name that nobody holds.
  static Adapter* open(const std::string& name);
  // Removes the interface.
  static void close(Adapter* adapter);

  int fd() const { return fd_; }
  unsigned if_index() const { return if_index_; }
  // The interface's own hardware address: the destination of unicast frames written to it.
  const Mac& mac() const { return mac_; }
  // The current name: an older adapter is renamed when a newer one takes its name.
  std::string name() const;

  // One session at a time; false when one runs already.
  bool claim_session();
  void end_session();

 private:
  Adapter(int fd, std::string name, unsigned if_index, const Mac& mac)
      : fd_(fd), name_(std::move(name)), if_index_(if_index), mac_(mac) {}
  ~Adapter();

  // Wraps an attached descriptor into a registered adapter; the registry mutex must be held.
  static Adapter* adopt_locked(int fd, const std::string& name, const char* done);

  const int fd_;
  std::string name_;  // under the registry mutex
  const unsigned if_index_;
  const Mac mac_;
  bool has_session_ = false;  // under the registry mutex

  friend void retire_locked(Adapter&);
};

}  // namespace corvane::tunlib
