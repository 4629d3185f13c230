// SPDLOG_LEVEL values: any text gives a filter (the default when invalid) that answers for any
// target.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/log_filter.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto filter = corvane::log::LogFilter::from_env(text.c_str());
  for (std::string_view target : {"Corvane", "Corvane::node", "p2p", "p2p::quic", "", "x"})
    (void)filter.level_for(target);
  if (auto parsed = corvane::log::LogFilter::parse(text)) {
    for (const auto& d : parsed->directives()) (void)parsed->level_for(d.target);
  }
  return 0;
}
