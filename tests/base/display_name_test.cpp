/*
 * Runs tables of inputs through sanitize_name and sanitize_text and compares the exact results.
 * Both drop control characters, turn malformed UTF-8 into U+FFFD and limit characters, not bytes.
 * They differ at the edges: a name is trimmed and falls back to "Unbenannt" when nothing is left,
 * while a text keeps its outer spaces and may be empty.
 */
#include "base/display_name.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// The rows fix the order of the steps. Trimming comes before control removal, so "\x01 Bo" keeps
// its space: the control character stood in front of it. The cut comes after trimming, so a name
// whose 24th character is a space ends in that space.
TEST(SanitizeName, Cases) {
  struct Case {
    const char* name;
    std::string in;
    std::string want;
  };
  // Four bytes each, so 24 of them take 96 bytes and a limit that counted bytes would fail the
  // row.
  const std::string emoji = "\xF0\x9F\x98\x80";  // U+1F600
  const Case cases[] = {
      {"trims spaces", "  Anna  ", "Anna"},
      {"keeps the first 24 characters", "abcdefghijklmnopqrstuvwxyz0123",
       "abcdefghijklmnopqrstuvwx"},
      {"counts characters, not bytes", repeat(emoji, 24), repeat(emoji, 24)},
      {"stops after 24 multi-byte characters", repeat(emoji, 30), repeat(emoji, 24)},
      {"empty", "", "Unbenannt"},
      {"white space alone", " \t\n\xE3\x80\x80", "Unbenannt"},
      {"control characters alone", "\x01\x02\x7F", "Unbenannt"},
      {"C1 control characters alone", "\xC2\x80\xC2\x9F", "Unbenannt"},
      {"drops a bell inside", "A\aB", "AB"},
      {"removes controls after trimming", "\x01 Bo", " Bo"},
      {"trims U+00A0 at both ends", "\xC2\xA0Kai\xC2\xA0", "Kai"},
      {"trims U+2000..U+200A, U+3000", "\xE2\x80\x80Li\xE2\x80\x8A\xE3\x80\x80", "Li"},
      {"removes U+0085 inside",
       "Jo\xC2\x85"
       "e",
       "Joe"},
      {"keeps inner white space", "Anna  Lena", "Anna  Lena"},
      {"24th kept character may be a space", "abcdefghijklmnopqrstuvw xyz",
       "abcdefghijklmnopqrstuvw "},
      {"keeps DEL-free text with U+00A0 inside",
       "a\xC2\xA0"
       "b",
       "a\xC2\xA0"
       "b"},
      {"malformed UTF-8 becomes U+FFFD",
       "a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sanitize_name(c.in), c.want);
  }
}

TEST(SanitizeText, DropsControlsAndCuts) {
  struct Case {
    const char* name;
    std::string in;
    std::string want;
  };
  const std::string emoji = "\xF0\x9F\x98\x80";  // U+1F600
  // The row with a NUL passes its length, 12, because a plain literal would end at the NUL after
  // four bytes. Of an escape sequence only the ESC byte goes; "[2J" stays as ordinary text.
  const Case cases[] = {
      {"plain", "Netzwerk ist voll", "Netzwerk ist voll"},
      {"keeps surrounding spaces", "  voll ", "  voll "},
      {"empty stays empty", "", ""},
      {"line breaks, NUL, ESC and BEL", std::string("a\r\nb\0c\x1b[2Jd\a", 12), "abc[2Jd"},
      {"DEL and C1",
       "x\x7F\xC2\x9B"
       "2Jy",
       "x2Jy"},
      {"cut at 200 characters", std::string(262'144, 'r'), std::string(200, 'r')},
      {"counts characters, not bytes", repeat(emoji, 300), repeat(emoji, 200)},
      {"malformed UTF-8",
       "a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sanitize_text(c.in), c.want);
  }
}

}  // namespace
}  // namespace corvane
