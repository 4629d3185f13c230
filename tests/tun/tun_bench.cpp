// Packet rates through the adapter, 1,280-byte packets (the tunnel MTU). Run as root; each
// benchmark moves into a network namespace of its own.
//   reader: a local UDP socket sends to a peer address, the reader thread hands each packet to a
//           counting route;
//   writer: write_packet hands packets for the own address into the stack, a local socket reads
//           them on a polling thread.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "ipv4_packet.h"
#include "netns_test.h"
#include "tun/adapter.h"
#include "tun/wintun_device.h"

namespace corvane {
namespace {

constexpr Ipv4 kOwn(10, 77, 0, 5);
constexpr Ipv4 kPeer(10, 77, 0, 9);
constexpr std::size_t kPacketSize = 1280;
constexpr std::size_t kPayload = kPacketSize - 28;

struct Adapter {
  testing::TempFolder data_dir;
  std::optional<AdapterGuard> guard;
  std::shared_ptr<WintunDevice> device;
};

std::unique_ptr<Adapter> make_adapter(benchmark::State& state) {
  if (::geteuid() != 0 || ::unshare(CLONE_NEWNET) != 0) {
    state.SkipWithError("needs root for a network namespace and a TUN adapter");
    return nullptr;
  }
  auto a = std::make_unique<Adapter>();
  auto created = create_adapter(a->data_dir.path());
  if (!created) {
    state.SkipWithError(created.error().to_string().c_str());
    return nullptr;
  }
  a->guard.emplace(std::move(*created));
  a->device = std::make_shared<WintunDevice>(*a->guard);
  if (auto set = a->device->set_ip(kOwn); !set) {
    state.SkipWithError(set.error().to_string().c_str());
    return nullptr;
  }
  return a;
}

void BM_ReaderTakesOutgoingPackets(benchmark::State& state) {
  auto adapter = make_adapter(state);
  if (!adapter) return;
  std::atomic<std::uint64_t> routed{0};
  adapter->guard->start_reader([&](std::span<const std::uint8_t> p) {
    if (p.size() == kPacketSize) routed.fetch_add(1, std::memory_order_relaxed);
    return true;
  });
  int sock = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  auto to = testing::address(kPeer, 9);
  ::connect(sock, reinterpret_cast<sockaddr*>(&to), sizeof to);
  const std::vector<char> payload(kPayload, 'r');
  std::uint64_t sent = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    if (::send(sock, payload.data(), payload.size(), 0) == ssize_t(payload.size())) ++sent;
  }
  // Let the reader drain what is still queued on the adapter.
  std::uint64_t before;
  do {
    before = routed.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (routed.load() != before);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ::close(sock);
  state.counters["sent_per_s"] = double(sent) / seconds;
  state.counters["routed_per_s"] = double(routed.load()) / seconds;
  state.counters["routed_share"] = sent ? double(routed.load()) / double(sent) : 0;
}
BENCHMARK(BM_ReaderTakesOutgoingPackets)
    ->Iterations(2'000'000)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

void BM_WritePacketIntoTheStack(benchmark::State& state) {
  auto adapter = make_adapter(state);
  if (!adapter) return;
  int sock = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  int size = 64 << 20;
  ::setsockopt(sock, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size);
  auto own = testing::address(kOwn, 40100);
  ::bind(sock, reinterpret_cast<sockaddr*>(&own), sizeof own);
  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> delivered{0};
  std::thread receiver([&] {
    constexpr int kBatch = 64;
    std::vector<std::vector<char>> buffers(kBatch, std::vector<char>(2048));
    std::vector<iovec> iov(kBatch);
    std::vector<mmsghdr> msgs(kBatch);
    for (int i = 0; i < kBatch; ++i) {
      iov[i] = {buffers[i].data(), buffers[i].size()};
      msgs[i] = {};
      msgs[i].msg_hdr.msg_iov = &iov[i];
      msgs[i].msg_hdr.msg_iovlen = 1;
    }
    // Polls without sleeping, so that the figure is the writer's and not the cost of waking a
    // sleeping reader for each packet.
    while (!stop.load(std::memory_order_relaxed)) {
      int n = ::recvmmsg(sock, msgs.data(), kBatch, MSG_DONTWAIT, nullptr);
      if (n > 0) delivered.fetch_add(std::uint64_t(n), std::memory_order_relaxed);
    }
  });
  const std::vector<std::uint8_t> payload(kPayload, 'w');
  const auto packet = testing::udp_packet(kPeer, 5555, kOwn, 40100, payload);
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) adapter->device->write_packet(packet);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::uint64_t before;
  do {
    before = delivered.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
  } while (delivered.load() != before);
  stop = true;
  receiver.join();
  ::close(sock);
  state.counters["written_per_s"] = double(state.iterations()) / seconds;
  state.counters["delivered_per_s"] = double(delivered.load()) / seconds;
  state.counters["delivered_share"] = double(delivered.load()) / double(state.iterations());
}
BENCHMARK(BM_WritePacketIntoTheStack)
    ->Iterations(2'000'000)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace corvane
