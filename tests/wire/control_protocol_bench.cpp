// Decoding the largest regular control message: a peer list of 50 entries.
#include <benchmark/benchmark.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include <cstring>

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
  // Encoded once outside the loop, so that only decoding is timed. The span below points into this
  // string, which must outlive it.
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

// A receiving half over one frame held in memory, rewound for every read.
class MemoryReader final : public corvane::FrameReader {
 public:
  explicit MemoryReader(std::vector<std::uint8_t> frame) : frame_(std::move(frame)) {}
  void rewind() { pos_ = 0; }
  // Completes without suspending, so the benchmark measures no waiting. The frame must still hold
  // out.size() bytes past pos_, which is why each read starts with a rewind.
  asio::awaitable<corvane::Result<void>> read_exact(std::span<std::uint8_t> out) override {
    std::memcpy(out.data(), frame_.data() + pos_, out.size());
    pos_ += out.size();
    co_return corvane::Result<void>{};
  }

 private:
  std::vector<std::uint8_t> frame_;
  std::size_t pos_ = 0;
};

// The whole read: length, body allocation, decode, on an io_context as the node runs it.
void BM_ReadMsgPeers50(benchmark::State& state) {
  const std::string body = corvane::encode_msg(peers(50));
  const auto n = static_cast<std::uint32_t>(body.size());
  // The length goes first, high byte first: a body of 5,000 bytes gives 00 00 13 88.
  std::vector<std::uint8_t> frame = {std::uint8_t(n >> 24), std::uint8_t(n >> 16),
                                     std::uint8_t(n >> 8), std::uint8_t(n)};
  frame.resize(4 + body.size());
  std::memcpy(frame.data() + 4, body.data(), body.size());
  MemoryReader reader(std::move(frame));
  asio::io_context ctx;
  for (auto _ : state) {
    reader.rewind();
    // Captured by reference, which is sound because run() below finishes the coroutine within this
    // iteration. It stays false if the read fails.
    bool ok = false;
    asio::co_spawn(
        ctx,
        [&]() -> asio::awaitable<void> { ok = (co_await corvane::read_msg(reader)).has_value(); },
        asio::detached);
    // Once run() has used up its work, the context counts as stopped, and the next run() would
    // return at once without starting the new coroutine.
    ctx.restart();
    ctx.run();
    if (!ok) state.SkipWithError("read failed");
  }
}
BENCHMARK(BM_ReadMsgPeers50);

void BM_EncodePeers50(benchmark::State& state) {
  const corvane::Msg m = peers(50);
  for (auto _ : state) {
    auto body = corvane::encode_msg(m);
    benchmark::DoNotOptimize(body);
  }
}
BENCHMARK(BM_EncodePeers50);

}  // namespace
