/*
 * Runs the logging path from end to end: install() fixes filter, colour and output stream, the
 * loggers from app(), node() and get() write, and the captured stream is compared. The installed
 * setup is global and outlasts a test, so each test calls install() before it logs. Called without
 * arguments, install() takes filter and colour from the environment, so the variables have to be
 * set before it and are unset again at the end.
 */
#include "base/log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

namespace corvane::log {
namespace {

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

TEST(Log, LineFormatWithCausesAndNoColour) {
  install(LogFilter::defaults(), false, Output::standard_output);
  CaptureStdout();
  // An Error prints its context in front of its cause, so this one reads "dial: timed out".
  node()->info("Host nicht erreichbar: {}", Error("timed out").context("dial"));
  const std::string out = GetCapturedStdout();
  // The pattern has to match the whole output, so a stray colour code, a second line or a missing
  // newline would fail too.
  EXPECT_THAT(out, testing::MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}"
                                         "\\.[0-9]{6}Z  INFO Corvane::node: "
                                         "Host nicht erreichbar: dial: timed out\n"));
}

TEST(Log, ColourCodesWhenAllowed) {
  install(LogFilter::defaults(), true, Output::standard_output);
  CaptureStdout();
  app()->warn("Einstellungen konnten nicht gespeichert werden: {}", Error("disk full"));
  const std::string out = GetCapturedStdout();
  // ESC followed by a bracket opens a terminal colour sequence.
  EXPECT_THAT(out, testing::HasSubstr("\x1b["));
  EXPECT_THAT(out, testing::HasSubstr(" WARN"));
  // Target and message are searched as one piece, so no colour code may stand between them.
  EXPECT_THAT(out, testing::HasSubstr("Corvane: Einstellungen konnten nicht gespeichert werden: "
                                      "disk full"));
}

// Each line checks another rule of the defaults: info passes for the application, p2p needs at
// least a warning, and an unknown target stays silent even for an error.
TEST(Log, DefaultFilterPerTarget) {
  install(LogFilter::defaults(), false, Output::standard_output);
  CaptureStdout();
  app()->info("app info");
  node()->debug("node debug");
  get(kTargetP2p)->info("p2p info");
  get("p2p::quic")->warn("p2p warn");
  get("other")->error("other error");
  const std::string out = GetCapturedStdout();
  EXPECT_THAT(out, testing::HasSubstr("app info"));
  EXPECT_THAT(out, testing::Not(testing::HasSubstr("node debug")));
  EXPECT_THAT(out, testing::Not(testing::HasSubstr("p2p info")));
  EXPECT_THAT(out, testing::HasSubstr("p2p::quic: p2p warn"));
  EXPECT_THAT(out, testing::Not(testing::HasSubstr("other error")));
}

TEST(Log, EnvironmentEmptyFilterWritesNothing) {
  ::setenv("SPDLOG_LEVEL", "", 1);
  // Reads SPDLOG_LEVEL at this point; setting the variable later would not affect the lines below.
  install();
  CaptureStdout();
  app()->error("should not appear");
  node()->error("nor this");
  EXPECT_EQ(GetCapturedStdout(), "");
  ::unsetenv("SPDLOG_LEVEL");
}

// An invalid filter does not silence the log but brings back the defaults, so info is shown and
// debug is not. NO_COLOR is checked in the same run.
TEST(Log, EnvironmentInvalidFilterAndNoColor) {
  ::setenv("SPDLOG_LEVEL", "Corvane=chatty", 1);
  ::setenv("NO_COLOR", "1", 1);
  install();
  CaptureStdout();
  node()->info("visible");
  node()->debug("hidden");
  const std::string out = GetCapturedStdout();
  EXPECT_THAT(out, testing::HasSubstr("visible"));
  EXPECT_THAT(out, testing::Not(testing::HasSubstr("hidden")));
  EXPECT_THAT(out, testing::Not(testing::HasSubstr("\x1b[")));
  ::unsetenv("SPDLOG_LEVEL");
  ::unsetenv("NO_COLOR");
}

// Relies on SPDLOG_LEVEL being unset, as the tests above leave it, so that the default filter lets
// the info line through.
TEST(Log, EmptyNoColorKeepsColour) {
  ::setenv("NO_COLOR", "", 1);
  install();
  CaptureStdout();
  app()->info("coloured");
  EXPECT_THAT(GetCapturedStdout(), testing::HasSubstr("\x1b["));
  ::unsetenv("NO_COLOR");
}

// Both streams are captured to show that the line moves to standard error instead of being written
// twice.
TEST(Log, StandardErrorOnRequest) {
  install(LogFilter::defaults(), false, Output::standard_error);
  CaptureStdout();
  CaptureStderr();
  app()->info("to stderr");
  const std::string err = GetCapturedStderr();
  const std::string out = GetCapturedStdout();
  EXPECT_THAT(err, testing::HasSubstr("Corvane: to stderr"));
  EXPECT_EQ(out, "");
}

}  // namespace
}  // namespace corvane::log
