// Logging: one spdlog logger per target, lines on standard output.
//
//   log::install();                                  // once at start-up (reads SPDLOG_LEVEL,
//   NO_COLOR) log::node()->info("Host nicht erreichbar: {}", error);   // an Error prints with its
//   causes log::get("p2p::quic")->warn("...");              // the p2p layer's targets begin with
//   "p2p"
//
// A line is "<UTC time stamp> <LEVEL> <target>: <message>". Colour codes are on unless NO_COLOR is
// set to a non-empty value. Loggers fetched before install() are reconfigured by it; before it,
// they write through the default filter to standard output.
#pragma once

#include <memory>
#include <string_view>

#include <fmt/format.h>
#include <spdlog/logger.h>

#include "base/error.h"
#include "base/log_filter.h"

namespace corvane::log {

inline constexpr std::string_view kTargetApp = "Corvane";
inline constexpr std::string_view kTargetNode = "Corvane::node";
inline constexpr std::string_view kTargetP2p = "p2p";

enum class Output : unsigned char { standard_output, standard_error };

// Reads SPDLOG_LEVEL and NO_COLOR and (re)configures every logger; also makes the "Corvane"
// logger spdlog's default. Call it before other threads log: reconfiguring swaps the loggers'
// sinks. The test driver passes standard_error so that standard output stays its own.
void install(Output output = Output::standard_output);
// The same with an explicit filter and colour choice (tests).
void install(const LogFilter& filter, bool colour, Output output);

// The logger of one target, created on first use with the filter's level for it.
std::shared_ptr<spdlog::logger> get(std::string_view target);
inline std::shared_ptr<spdlog::logger> app() {
  return get(kTargetApp);
}
inline std::shared_ptr<spdlog::logger> node() {
  return get(kTargetNode);
}

}  // namespace corvane::log

// Errors in log lines show their chain of causes: "message: cause: cause".
template <>
struct fmt::formatter<corvane::Error> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const corvane::Error& e, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(e.to_string(), ctx);
  }
};
