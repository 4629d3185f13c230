/*
 * Turns filter strings into a LogFilter and asks level_for() which level a target gets. from_env()
 * takes the raw value of a variable, with null for an unset one, and falls back to the defaults
 * when the string is invalid, whereas parse() reports the invalid string to its caller.
 */
#include "base/log_filter.h"

#include <gtest/gtest.h>

namespace corvane::log {
namespace {

using spdlog::level::level_enum;
namespace lv = spdlog::level;

// A rule for a target also covers the names below it, so "p2p::quic" takes the level of "p2p". A
// target with no rule is off.
TEST(LogFilter, DefaultShowsOwnInfoAndP2pWarnings) {
  const LogFilter f = LogFilter::from_env(nullptr);
  EXPECT_EQ(f.level_for("Corvane"), lv::info);
  EXPECT_EQ(f.level_for("Corvane::node"), lv::info);
  EXPECT_EQ(f.level_for("p2p"), lv::warn);
  EXPECT_EQ(f.level_for("p2p::quic"), lv::warn);
  EXPECT_EQ(f.level_for("other"), lv::off);
}

// A bare level applies to all targets, and a bare target means trace. The most specific matching
// rule wins whatever the order, so "Corvane::node=trace,Corvane=warn" still gives trace for the
// node. Level names ignore case, and spaces around the parts are dropped.
TEST(LogFilter, Directives) {
  struct Case {
    const char* value;
    const char* target;
    level_enum want;
  };
  const Case cases[] = {
      {"debug", "anything", lv::debug},
      {"Corvane=debug", "Corvane::node", lv::debug},
      {"Corvane=debug", "p2p", lv::off},
      {"Corvane=warn,Corvane::node=trace", "Corvane::node", lv::trace},
      {"Corvane=warn,Corvane::node=trace", "Corvane", lv::warn},
      {"Corvane::node=trace,Corvane=warn", "Corvane::node", lv::trace},
      {"error,p2p=debug", "p2p::ice", lv::debug},
      {"error,p2p=debug", "Corvane", lv::err},
      {"Corvane", "Corvane::node", lv::trace},
      {"INFO", "x", lv::info},
      {"Corvane=OFF", "Corvane", lv::off},
      {" Corvane = debug , p2p=info ", "p2p", lv::info},
      {"Corvane=info,,", "Corvane", lv::info},
      // Invalid as a whole: the default applies.
      {"Corvane=loud", "Corvane", lv::info},
      {"Corvane=loud", "p2p", lv::warn},
      {"debug,Corvane=loud", "x", lv::off},
      {"=info", "Corvane::node", lv::info},
      {"Cor vane=info", "Corvane", lv::info},
      {"Corvane=info=debug", "Corvane", lv::info},
      {"bad\xFF", "Corvane", lv::info},
      // Set but empty: nothing at all.
      {"", "Corvane", lv::off},
      {"", "p2p", lv::off},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.value) + " / " + c.target);
    EXPECT_EQ(LogFilter::from_env(c.value).level_for(c.target), c.want);
  }
}

// An unknown level such as "verbose" gives no value here, while from_env() would hide it behind
// the defaults.
TEST(LogFilter, ParseTellsInvalidApart) {
  EXPECT_FALSE(LogFilter::parse("Corvane=verbose"));
  ASSERT_TRUE(LogFilter::parse(""));
  EXPECT_TRUE(LogFilter::parse("")->directives().empty());
}

}  // namespace
}  // namespace corvane::log
