/*
 * Checks the UTF-8 helpers: next() decodes one character and moves the position past it, valid()
 * judges a whole string, and trim_white_space() cuts Unicode white space from both ends. The
 * inputs are spelt as raw bytes so that malformed sequences can be given exactly.
 */
#include "base/utf8.h"

#include <gtest/gtest.h>

namespace corvane::utf8 {
namespace {

// A malformed sequence yields kReplacement and uses up one byte only, whatever length its lead
// byte announced. In E2 41 41 just the E2 is lost, and both letters A can still be decoded by
// later calls.
TEST(Utf8, DecodesAndRefusesMalformedSequences) {
  struct Case {
    const char* name;
    std::string in;
    char32_t want;
    std::size_t advance;
  };
  const Case cases[] = {
      {"ASCII", "A", U'A', 1},
      {"two bytes", "\xC3\xA4", U'\u00E4', 2},
      {"three bytes", "\xE2\x82\xAC", U'\u20AC', 3},
      {"four bytes", "\xF0\x9F\x98\x80", U'\U0001F600', 4},
      {"overlong", "\xC0\xAF", kReplacement, 1},
      {"overlong three bytes", "\xE0\x80\xAF", kReplacement, 1},
      {"surrogate", "\xED\xA0\x80", kReplacement, 1},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", kReplacement, 1},
      {"lone continuation", "\x80", kReplacement, 1},
      {"truncated", "\xE2\x82", kReplacement, 1},
      {"bad continuation", "\xE2\x41\x41", kReplacement, 1},
      {"invalid lead", "\xFF", kReplacement, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // In and out parameter: the start of the character before the call, the start of the next one
    // after it.
    std::size_t pos = 0;
    EXPECT_EQ(next(c.in, pos), c.want);
    EXPECT_EQ(pos, c.advance);
  }
  // EF BF BD is a correctly encoded U+FFFD. Its code point equals kReplacement, so that result of
  // next() does not by itself prove malformed input.
  EXPECT_TRUE(valid("Grüße \xEF\xBF\xBD"));
  EXPECT_FALSE(valid("a\xC3"));
}

TEST(Utf8, TrimsEveryWhiteSpaceCharacter) {
  const char* spaces[] = {"\t",           "\n",           "\v",
                          "\f",           "\r",           " ",
                          "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80",
                          "\xE2\x80\x80", "\xE2\x80\x8A", "\xE2\x80\xA8",
                          "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
                          "\xE3\x80\x80"};
  for (const char* s : spaces) {
    SCOPED_TRACE(s);
    // The space between x and y must survive, as only the ends are trimmed. Multi-byte spaces have
    // to go as whole sequences, or stray bytes would remain.
    EXPECT_EQ(trim_white_space(std::string(s) + "x" + s + "y" + s), std::string("x") + s + "y");
  }
  // Zero-width space and the byte-order mark are no White_Space.
  EXPECT_EQ(trim_white_space("\xE2\x80\x8Bx"), "\xE2\x80\x8Bx");
  EXPECT_EQ(trim_white_space("\xEF\xBB\xBFx"), "\xEF\xBB\xBFx");
  EXPECT_EQ(trim_white_space("   "), "");
}

}  // namespace
}  // namespace corvane::utf8
