/*
 * Checks that wrapping an Error puts the new context before the older messages, keeps the code and
 * leaves a const original unchanged.
 */
#include "base/error.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(Error, ShowsMessageThenEachCause) {
  // The last context added becomes message(), and the earlier texts move into causes(), newest
  // first.
  Error e = Error("connection refused", Errc::refused).context("dial failed").context("join");
  EXPECT_EQ(e.to_string(), "join: dial failed: connection refused");
  EXPECT_EQ(e.message(), "join");
  EXPECT_EQ(e.causes(), (std::vector<std::string>{"dial failed", "connection refused"}));
  EXPECT_EQ(e.code(), Errc::refused);  // the code survives wrapping
}

TEST(Error, ContextOnConstLeavesOriginal) {
  const Error inner("inner");
  Error outer = inner.context("outer");
  EXPECT_EQ(inner.to_string(), "inner");
  EXPECT_EQ(outer.to_string(), "outer: inner");
}

}  // namespace
}  // namespace corvane
