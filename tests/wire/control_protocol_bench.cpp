// Decoding the largest regular control message: a peer list of 50 entries.
#include <benchmark/benchmark.h>

#include "node/control_protocol.h"

namespace {

corvane::Msg peers(int n) {
  corvane::Peers p;
  for (int i = 0; i < n; ++i) {
    p.list.push_back(
        corvane::PeerInfo{std::string(64, 'a' + i % 6), "Spieler " + std::to_string(i),
                          corvane::Ipv4(10, 77, 0, std::uint8_t(1 + i)), i % 3 != 0, i == 0,
                          i % 4 ? std::optional<std::uint32_t>(20 + i) : std::nullopt});
  }
  return p;
}

void BM_DecodePeers50(benchmark::State& state) {
  const std::string body = corvane::encode_msg(peers(50));
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(body.data()),
                                            body.size());
  for (auto _ : state) {
    auto m = corvane::decode_msg(bytes);
    if (!m) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(m);
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(body.size()));
}
BENCHMARK(BM_DecodePeers50);

void BM_EncodePeers50(benchmark::State& state) {
  const corvane::Msg m = peers(50);
  for (auto _ : state) {
    auto body = corvane::encode_msg(m);
    benchmark::DoNotOptimize(body);
  }
}
BENCHMARK(BM_EncodePeers50);

}  // namespace
