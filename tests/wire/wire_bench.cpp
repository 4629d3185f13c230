// Per-packet cost of the datagram path: framing on send, reassembly on receive.
#include <benchmark/benchmark.h>

#include "wire/datagram.h"
#include "wire/reassembly.h"

namespace {

using namespace corvane::wire;

std::vector<std::uint8_t> packet(std::size_t n) {
  std::vector<std::uint8_t> p(n);
  for (std::size_t i = 0; i < n; ++i) p[i] = std::uint8_t(i);
  p[0] = 0x45;
  return p;
}

// A 1,280-byte packet (the adapter's MTU) at a maximum datagram size of range(0).
void BM_FramePacket1280(benchmark::State& state) {
  const auto p = packet(1280);
  const auto max = static_cast<std::size_t>(state.range(0));
  std::uint16_t id = 0;
  for (auto _ : state) {
    auto d = frame_packet(p, {}, max, id++);
    benchmark::DoNotOptimize(d);
  }
}
BENCHMARK(BM_FramePacket1280)->Arg(1200)->Arg(1444);

void BM_FramePacket1280Relayed(benchmark::State& state) {
  const auto p = packet(1280);
  const RelayPrefix prefix = relay_prefix(corvane::Ipv4(10, 77, 0, 9));
  std::uint16_t id = 0;
  for (auto _ : state) {
    auto d = frame_packet(p, prefix, 1200, id++);
    benchmark::DoNotOptimize(d);
  }
}
BENCHMARK(BM_FramePacket1280Relayed);

// Parse and reassemble the two fragments of a 1,280-byte packet. The copies of the datagrams
// stand in for the buffers that reading from the connection yields.
void BM_ReassembleTwoFragments(benchmark::State& state) {
  const auto frags = frame_packet(packet(1280), {}, 1200, 1);
  ReassemblyTable table;
  const ReassemblyTable::Clock::time_point now{};
  for (auto _ : state) {
    std::optional<std::vector<std::uint8_t>> out;
    for (const auto& f : frags) {
      std::vector<std::uint8_t> d = f;
      const ParsedDatagram p = parse_datagram(d);
      out = table.add(p, std::move(d), now);
    }
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_ReassembleTwoFragments);

}  // namespace
