// Packets through the adapter: what local programs send out reaches the routing hook; what
// write_packet hands in reaches local sockets.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <net/if.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ipv4_packet.h"
#include "netns_test.h"
#include "os/process.h"
#include "tun/adapter.h"
#include "tun/wintun_device.h"

namespace corvane {
namespace {

using testing::address;
using testing::read_udp;
using testing::udp_packet;
using testing::UdpView;

// Both addresses lie in the same /24. Once the adapter has kOwn, the system sends packets for
// kPeer out through it, although no host has that address.
constexpr Ipv4 kOwn(10, 77, 0, 5);
constexpr Ipv4 kPeer(10, 77, 0, 9);

// Owns one UDP descriptor. Copying is ruled out because two owners would close the same number
// twice, and it could belong to another file by then.
class Socket {
 public:
  Socket() : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}
  ~Socket() { ::close(fd_); }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Collects what the reader hands to routing, for the test thread to wait on.
class RoutedPackets {
 public:
  // `node_alive` false: every packet is answered as the node being gone (not routed).
  RouteOutgoing hook(bool node_alive = true) {
    return [this, node_alive](std::span<const std::uint8_t> p) {
      std::lock_guard lock(mutex_);
      if (!p.empty() && p[0] >> 4 != 4) ++not_ipv4_;
      if (auto udp = read_udp(p)) {
        packets_.push_back(*udp);
        if (!udp_checksum_ok(p)) ++bad_checksums_;
      }
      changed_.notify_all();
      return node_alive;
    };
  }
  std::optional<UdpView> wait_for(std::uint16_t port) {
    std::unique_lock lock(mutex_);
    std::optional<UdpView> found;
    changed_.wait_for(lock, std::chrono::seconds(10), [&] {
      for (const auto& p : packets_) {
        if (p.dst_port == port) found = p;
      }
      return found.has_value();
    });
    return found;
  }
  int not_ipv4() {
    std::lock_guard lock(mutex_);
    return not_ipv4_;
  }
  int bad_checksums() {
    std::lock_guard lock(mutex_);
    return bad_checksums_;
  }

 private:
  // The stack leaves the checksum to the adapter; what leaves it must carry a good one (or none).
  static bool udp_checksum_ok(std::span<const std::uint8_t> p) {
    if (p[26] == 0 && p[27] == 0) return true;
    std::uint32_t sum = 17 + std::uint32_t(p.size() - 20);
    for (std::size_t i = 12; i < 20; i += 2) sum += std::uint32_t(p[i]) << 8 | p[i + 1];
    for (std::size_t i = 20; i < p.size(); i += 2)
      sum += std::uint32_t(p[i]) << 8 | (i + 1 < p.size() ? p[i + 1] : 0);
    while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
    return sum == 0xffff;
  }

  std::mutex mutex_;  // guards: packets_, not_ipv4_, bad_checksums_
  int not_ipv4_ = 0;
  int bad_checksums_ = 0;
  std::condition_variable changed_;
  std::vector<UdpView> packets_;
};

class PacketIoTest : public testing::NetnsTest {
 protected:
  void SetUp() override {
    NetnsTest::SetUp();
    // A skip in the base SetUp returns only from that function, so without this check the code
    // would go on to create an adapter without root.
    if (IsSkipped()) return;
    auto created = create_adapter(data_dir());
    ASSERT_TRUE(created) << created.error().to_string();
    guard_.emplace(std::move(*created));
    device_ = std::make_shared<WintunDevice>(*guard_);
    ASSERT_TRUE(device_->set_ip(kOwn));
  }
  void TearDown() override {
    // The device and the guard both hold the session, so both go before the thread returns to its
    // original namespace. Destroying the guard ends the reader.
    device_.reset();
    guard_.reset();
    NetnsTest::TearDown();
  }

  // Outlives the reader: TearDown stops it first.
  RoutedPackets routed_;
  // Optional because the guard exists only once create_adapter has succeeded, and TearDown must be
  // able to destroy it early.
  std::optional<AdapterGuard> guard_;
  std::shared_ptr<WintunDevice> device_;
};

TEST_F(PacketIoTest, UdpSentToAPeerAddressReachesTheRoutingHook) {
  guard_->start_reader(routed_.hook());
  Socket sender;
  const std::string payload = "to the peer " + std::to_string(::getpid());
  auto to = address(kPeer, 40009);
  ASSERT_EQ(::sendto(sender.fd(), payload.data(), payload.size(), 0,
                     reinterpret_cast<sockaddr*>(&to), sizeof to),
            ssize_t(payload.size()));
  auto seen = routed_.wait_for(40009);
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->dst, kPeer);
  EXPECT_EQ(seen->payload, payload);
  EXPECT_EQ(routed_.bad_checksums(), 0);
}

// The adapter is Ethernet underneath and the kernel speaks IPv6 on it too: only IPv4 packets reach
// the routing, and the frames of the rest are dropped on the way.
TEST_F(PacketIoTest, OnlyIpv4ReachesTheRoutingHook) {
  guard_->start_reader(routed_.hook());
  // The link-local address must have passed its duplicate check before it can send.
  const std::vector<std::string> show = {"-6",      "address", "show", "dev",
                                         "Corvane", "scope",   "link"};
  bool ready = false;
  for (int i = 0; i < 100 && !ready; ++i) {
    auto out = os::run_captured("ip", show);
    ready = out && out->out.find("inet6 fe80") != std::string::npos &&
            out->out.find("tentative") == std::string::npos;
    if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(ready) << "no usable IPv6 link-local address on the adapter";
  const int v6 = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(v6, 0);
  const unsigned index = if_nametoindex("Corvane");
  ::setsockopt(v6, IPPROTO_IPV6, IPV6_MULTICAST_IF, &index, sizeof index);
  sockaddr_in6 all_nodes{};
  all_nodes.sin6_family = AF_INET6;
  all_nodes.sin6_port = htons(40012);
  all_nodes.sin6_scope_id = index;
  inet_pton(AF_INET6, "ff02::1", &all_nodes.sin6_addr);
  EXPECT_EQ(::sendto(v6, "six", 3, 0, reinterpret_cast<sockaddr*>(&all_nodes), sizeof all_nodes),
            3);
  ::close(v6);
  // Frames leave in order: once this one is routed, the IPv6 one was read before it.
  Socket sender;
  auto to = address(kPeer, 40013);
  ASSERT_EQ(::sendto(sender.fd(), "four", 4, 0, reinterpret_cast<sockaddr*>(&to), sizeof to), 4);
  ASSERT_TRUE(routed_.wait_for(40013));
  EXPECT_EQ(routed_.not_ipv4(), 0);
}

TEST_F(PacketIoTest, ReaderGoesOnWhenTheNodeIsGone) {
  guard_->start_reader(routed_.hook(false));
  Socket sender;
  // The second port is the real check: its packet can only be seen if the reader went on after the
  // first was answered with false.
  for (std::uint16_t port : {40010, 40011}) {
    auto to = address(kPeer, port);
    ASSERT_EQ(::sendto(sender.fd(), "x", 1, 0, reinterpret_cast<sockaddr*>(&to), sizeof to), 1);
    EXPECT_TRUE(routed_.wait_for(port)) << port;
  }
  // It still ends at its shutdown event.
  close_device(*guard_);
  EXPECT_FALSE(guard_->has_reader());
}

struct Receiver {
  Socket socket;
  explicit Receiver(std::uint16_t port) {
    // One MiB leaves room for many datagrams to queue while nobody reads. SO_RCVBUFFORCE may go
    // beyond the system's limit, which needs CAP_NET_ADMIN.
    int size = 1 << 20;
    ::setsockopt(socket.fd(), SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size);
    // Bounds each receive to ten seconds, so a lost packet fails the test instead of hanging it.
    timeval timeout{10, 0};
    ::setsockopt(socket.fd(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    auto own = address(kOwn, port);
    EXPECT_EQ(::bind(socket.fd(), reinterpret_cast<sockaddr*>(&own), sizeof own), 0);
  }
  // The payload and the sender of the next datagram; none on a time-out.
  std::optional<std::pair<std::string, Ipv4>> next() {
    // Larger than any UDP payload over IPv4, so recvfrom never cuts a datagram short.
    std::string buffer(70000, '\0');
    sockaddr_in from{};
    socklen_t len = sizeof from;
    ssize_t n = ::recvfrom(socket.fd(), buffer.data(), buffer.size(), 0,
                           reinterpret_cast<sockaddr*>(&from), &len);
    // Any receive error ends up here, not only the time-out. An empty datagram has n equal to 0
    // and gives an empty string.
    if (n < 0) return std::nullopt;
    buffer.resize(std::size_t(n));
    return std::pair{buffer, Ipv4(ntohl(from.sin_addr.s_addr))};
  }
};

std::vector<std::uint8_t> bytes(std::string_view s) {
  return {s.begin(), s.end()};
}

TEST_F(PacketIoTest, WrittenPacketReachesASocketBoundToTheOwnAddress) {
  Receiver receiver(40020);
  const std::string payload = "from the peer " + std::to_string(::getpid());
  // The packet claims kPeer as its source, and the socket must report that address as the sender.
  device_->write_packet(udp_packet(kPeer, 5555, kOwn, 40020, bytes(payload)));
  auto got = receiver.next();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->first, payload);
  EXPECT_EQ(got->second, kPeer);
}

// A frame's destination must be the adapter's own hardware address, the broadcast address or the
// group's: any other would be dropped by the stack as meant for another host.
TEST_F(PacketIoTest, WrittenBroadcastAndMulticastPacketsReachTheStack) {
  Socket any;
  const int on = 1;
  ::setsockopt(any.fd(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  timeval timeout{10, 0};
  ::setsockopt(any.fd(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  auto wildcard = address(Ipv4(0, 0, 0, 0), 40023);
  ASSERT_EQ(::bind(any.fd(), reinterpret_cast<sockaddr*>(&wildcard), sizeof wildcard), 0);
  ip_mreq group{};
  inet_pton(AF_INET, "224.0.0.251", &group.imr_multiaddr);
  group.imr_interface.s_addr = htonl(kOwn.value);
  ASSERT_EQ(::setsockopt(any.fd(), IPPROTO_IP, IP_ADD_MEMBERSHIP, &group, sizeof group), 0);
  for (Ipv4 to : {kOwn, Ipv4(10, 77, 0, 255), Ipv4(255, 255, 255, 255), Ipv4(224, 0, 0, 251)}) {
    SCOPED_TRACE(to.to_string());
    device_->write_packet(udp_packet(kPeer, 5555, to, 40023, bytes(to.to_string())));
    std::string buffer(100, '\0');
    const ssize_t n = ::recv(any.fd(), buffer.data(), buffer.size(), 0);
    ASSERT_GT(n, 0);
    buffer.resize(std::size_t(n));
    EXPECT_EQ(buffer, to.to_string());
  }
}

TEST_F(PacketIoTest, PacketsUpTo65535BytesAreWrittenLongerOnesDropped) {
  Receiver receiver(40021);
  // IPv4 keeps the total length in 16 bits, so 65,535 is the most it can express. Taking off 20
  // bytes of IP header and 8 of UDP header leaves 65,507 for the payload.
  const std::vector<std::uint8_t> largest_payload(65535 - 28, 0xAB);
  auto largest = udp_packet(kPeer, 5555, kOwn, 40021, largest_payload);
  ASSERT_EQ(largest.size(), 65535u);
  device_->write_packet(largest);
  auto got = receiver.next();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->first.size(), largest_payload.size());

  // One byte more: the stack would take the first 65,535 bytes as the packet, so only a dropped
  // packet keeps it from arriving ahead of the marker.
  auto too_long = largest;
  // The length fields in the headers still describe the shorter packet; only the buffer grows.
  too_long.push_back(0);
  device_->write_packet(too_long);
  device_->write_packet(udp_packet(kPeer, 5555, kOwn, 40021, bytes("marker")));
  got = receiver.next();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->first, "marker");
}

TEST_F(PacketIoTest, WritesFromSeveralThreadsAtOnceAllArrive) {
  Receiver receiver(40022);
  constexpr int kThreads = 4, kEach = 200;
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value, since the loop variable changes while the threads
    // run.
    writers.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // All threads share one device without a lock of their own. The source ports 6000 to 6003
        // keep their packets apart.
        device_->write_packet(udp_packet(kPeer, std::uint16_t(6000 + t), kOwn, 40022, bytes("p")));
      }
    });
  }
  // After the joins every packet has been handed in, so the count below only has to empty the
  // socket's queue.
  for (auto& w : writers) w.join();
  int arrived = 0;
  // Replaces the ten-second limit: 200 ms without a datagram now counts as the end of the queue.
  timeval short_wait{0, 200'000};
  ::setsockopt(receiver.socket.fd(), SOL_SOCKET, SO_RCVTIMEO, &short_wait, sizeof short_wait);
  while (receiver.next()) ++arrived;
  // 4 threads with 200 packets each make 800; a lost or doubled write would change the count.
  EXPECT_EQ(arrived, kThreads * kEach);
}

}  // namespace
}  // namespace corvane
