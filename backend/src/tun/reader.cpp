/*
 * Moves packets from the session's receive ring to the routing callback on one thread. Each packet
 * is borrowed from the ring, routed in place and released before the next receive; the thread
 * blocks only once the ring stays empty. The shared session pointer keeps the library and the
 * handle valid until the loop returns.
 */
#include "tun/reader.h"

#include <fmt/format.h>

#include "os/fatal.h"
#include "os/system_error.h"
#include "os/wait.h"
#include "tun/adapter.h"

namespace corvane {

namespace {

constexpr int kAttemptsBeforeWait = 5;

// Hands the ring space back whatever the routing does, a throw included.
class ReceivedPacket {
 public:
  ReceivedPacket(const WintunLibrary& library, WintunSessionHandle session, std::uint8_t* packet)
      : library_(library), session_(session), packet_(packet) {}
  // A copy would release the same packet twice.
  ReceivedPacket(const ReceivedPacket&) = delete;
  ReceivedPacket& operator=(const ReceivedPacket&) = delete;
  ~ReceivedPacket() { library_.WintunReleaseReceivePacket(session_, packet_); }

 private:
  const WintunLibrary& library_;
  WintunSessionHandle session_;
  std::uint8_t* packet_;
};

}  // namespace

void adapter_reader_loop(std::shared_ptr<WintunSession> session, RouteOutgoing route) {
  const WintunLibrary& library = session->library();
  const WintunSessionHandle handle = session->handle();
  for (;;) {
    bool received = false;
    for (int attempt = 0; attempt < kAttemptsBeforeWait; ++attempt) {
      std::uint32_t size = 0;
      std::uint8_t* packet = library.WintunReceivePacket(handle, &size);
      if (packet) {
        ReceivedPacket hold(library, handle, packet);
        // Routed straight from the ring; the routing upgrades the node for this packet alone.
        (void)route(std::span<const std::uint8_t>(packet, size));
        received = true;
        break;
      }
      // Must directly follow the failed receive, as another call could replace the thread's last
      // error.
      if (os::last_error() != wintun::kErrorNoMoreItems) return;
    }
    // A packet on the third attempt, say, earns five fresh attempts before the next wait.
    if (received) continue;

    // The position here is the result tested below: 0 means packets may be waiting, 1 means
    // shutdown.
    const os::WaitHandle handles[] = {session->read_wait_event(),
                                      session->shutdown_event().handle()};
    auto signalled = os::wait_any(handles);
    if (!signalled) return;
    if (*signalled == 0) continue;
    if (*signalled == 1) return;
    os::fatal(fmt::format("WaitForMultipleObjects returned unexpected value {}", *signalled));
  }
}

}  // namespace corvane
