/*
 * Checks the path of a library message from its UTF-16 text to a formatted log line, and the UTF-8
 * and UTF-16 conversions beneath it. The logger test captures output in a ring buffer sink; the
 * conversion test works on plain strings.
 */
#include "tun/wintun_logger.h"

#include <spdlog/sinks/ringbuffer_sink.h>

#include <gtest/gtest.h>

#include "base/log.h"
#include "tun/utf16.h"

namespace corvane {
namespace {

TEST(WintunLogger, LevelsAndTextsOfTheLibrarysMessages) {
  auto logger = log::get("wintun");
  auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(16);
  sink->set_pattern("%l|%n|%v");
  logger->sinks().push_back(sink);
  // Without this level the "debug" line for the unknown level 7 could be filtered out before it
  // reaches the sink.
  logger->set_level(spdlog::level::trace);

  const std::u16string text = utf16::from_utf8("Adapter „Corvane“ 🙂");
  wintun_log_callback(0, 0, text.c_str());
  wintun_log_callback(1, 0, u"careful");
  wintun_log_callback(2, 0, u"broken");
  wintun_log_callback(7, 0, u"odd");
  wintun_log_callback(2, 0, nullptr);
  // Takes the test's sink off the logger again, last in first out, before the captured lines are
  // compared.
  logger->sinks().pop_back();

  const std::vector<std::string> want = {
      "info|wintun|WinTun: Adapter „Corvane“ 🙂",
      "warning|wintun|WinTun: careful",
      "error|wintun|WinTun: broken",
      "debug|wintun|WinTun: odd (with invalid log level 7)",
      "error|wintun|WinTun: Null pointer received",
  };
  std::vector<std::string> lines = sink->last_formatted();
  for (auto& line : lines) {
    // The sink keeps the line ending that the formatter appends.
    if (!line.empty() && line.back() == '\n') line.pop_back();
  }
  EXPECT_EQ(lines, want);
}

TEST(Utf16, RoundTripsAndReplacesWhatIsInvalid) {
  struct Case {
    const char* name;
    std::string utf8;
    std::string back;
  };
  // Invalid input is replaced byte by byte here: the two bytes left of a three-byte sequence give
  // two U+FFFD, and so does the overlong C0 AF. The split literals keep 'b' from being read as
  // another hex digit.
  const Case cases[] = {
      {"ascii", "Corvane", "Corvane"},
      {"umlaut and quotes", "für „Ja“", "für „Ja“"},
      {"outside the BMP", "🙂", "🙂"},
      {"invalid byte",
       "a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"truncated sequence", "a\xE2\x82", "a\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"overlong form", "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(utf16::to_utf8(utf16::from_utf8(c.utf8).c_str()), c.back);
  }
  EXPECT_EQ(utf16::from_utf8("🙂"), u"\U0001F642");
  // 0xD800 needs a low surrogate after it. As 'b' is none, the surrogate alone becomes U+FFFD and
  // 'b' survives.
  const char16_t unpaired[] = {u'a', 0xD800, u'b', 0};
  EXPECT_EQ(utf16::to_utf8(unpaired),
            "a\xEF\xBF\xBD"
            "b");
}

}  // namespace
}  // namespace corvane
