// What parsing a 256 KiB control frame costs, for the shapes a peer can send that cost the
// parser most per byte. The counter gives the peak heap during one parse as a multiple of the
// frame's size (the frame itself not counted); time per parse is the benchmark's own figure.
#include <benchmark/benchmark.h>

#include "base/json_value.h"
#include "heap_counter.h"
#include "json_frames.h"

namespace corvane::test {
namespace {

void parse_frame(benchmark::State& state, const FrameShape& shape) {
  const std::string text = frame_of(shape.unit);
  double ratio = 0;
  for (auto _ : state) {
    const std::size_t before = heap_live();
    heap_reset_peak();
    {
      auto v = json::parse(text);
      if (!v) state.SkipWithError("refused");
      benchmark::DoNotOptimize(v);
    }
    ratio = double(heap_peak() - before) / double(text.size());
  }
  state.counters["peak_heap_per_byte"] = ratio;
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(text.size()));
}

const bool kRegistered = [] {
  for (const FrameShape& s : kFrameShapes) {
    benchmark::RegisterBenchmark(("BM_Frame/" + std::string(s.name)).c_str(), parse_frame, s)
        ->Unit(benchmark::kMicrosecond);
  }
  return true;
}();

}  // namespace
}  // namespace corvane::test
