// Speed of the JSON front end on a settings-sized text.
#include <benchmark/benchmark.h>

#include "base/json_value.h"
#include "base/json_writer.h"

namespace {

// Builds the text both benchmarks use. Each network carries 20 members, so 8 networks give 160
// member objects, and most of the text is their 64-character ids.
std::string settings_text(int networks) {
  corvane::json::Writer w(corvane::json::Writer::Style::pretty);
  w.begin_object();
  w.key("name").string("Anna");
  w.key("secret_key").string(std::string(64, 'a'));
  w.key("networks").begin_array();
  for (int n = 0; n < networks; ++n) {
    w.begin_object();
    w.key("role").string("host");
    w.key("name").string("LAN-Party");
    w.key("host_id").string(std::string(64, 'b'));
    w.key("my_ip").ipv4(corvane::Ipv4(10, 77, 0, 1));
    w.key("members").begin_array();
    for (int m = 0; m < 20; ++m) {
      w.begin_object();
      w.key("id").string(std::string(64, 'c'));
      w.key("name").string("Mitglied");
      w.key("ip").ipv4(corvane::Ipv4(10, 77, 0, std::uint8_t(2 + m)));
      w.end_object();
    }
    w.end_array();
    w.key("last_used").unsigned_integer(1766350000);
    w.end_object();
  }
  w.end_array();
  w.end_object();
  return std::move(w).take();
}

void BM_ParseSettings(benchmark::State& state) {
  // Built once outside the loop so that only parsing is timed.
  const std::string text = settings_text(8);
  for (auto _ : state) {
    auto v = corvane::json::parse(text);
    benchmark::DoNotOptimize(v);
  }
  // Total bytes are the iterations times the text size, from which the library reports a
  // throughput.
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(text.size()));
}
BENCHMARK(BM_ParseSettings);

// The time includes making the argument strings, as settings_text builds them anew in each
// iteration.
void BM_WriteSettings(benchmark::State& state) {
  for (auto _ : state) {
    auto text = settings_text(8);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_WriteSettings);

}  // namespace
