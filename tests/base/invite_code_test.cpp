/*
 * Checks how an invite code is built from an endpoint id and how tolerant the parser is of pasted
 * text. A code is the prefix followed by the id's base32 form, and parsing it must give the same
 * id back. Separators and stray characters around or inside the code are accepted, but a changed,
 * missing or surplus base32 character is not. The error text follows the UI language, which the
 * last test switches and sets back.
 */
#include "base/invite_code.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "base/ui_language.h"

namespace corvane {
namespace {

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}
std::string upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
  return s;
}

TEST(InviteCode, WrittenAsPrefixAndBase32) {
  for (int i = 0; i < 20; ++i) {
    const EndpointId id = SecretKey::generate().public_id();
    const std::string code = invite_code(id);
    // Three characters of prefix plus 52 of base32.
    ASSERT_EQ(code.size(), 55u);
    EXPECT_EQ(code.substr(0, 3), "CV-");
    EXPECT_EQ(code.substr(3), id.to_base32());
    EXPECT_TRUE(code.back() == 'A' || code.back() == 'Q') << code;
    auto back = parse_invite_code(code);
    ASSERT_TRUE(back) << back.error().to_string();
    EXPECT_EQ(*back, id);
  }
}

TEST(InviteCode, PastedCodes) {
  const EndpointId id = SecretKey::generate().public_id();
  const std::string b32 = id.to_base32();
  const std::string code = invite_code(id);
  std::string bad_tail = b32;
  // A (0) becomes C (2) and Q (16) becomes S (18), which sets one of the four spare bits below the
  // last data bit.
  bad_tail.back() = b32.back() == 'A' ? 'C' : 'S';
  std::string grouped = "CV-";
  // Separators alternate: i = 0 adds a dash, i = 4 a space. The last group starts at i = 48, so
  // the text also ends in a dash.
  for (std::size_t i = 0; i < b32.size(); i += 4) grouped += b32.substr(i, 4) + (i % 8 ? " " : "-");

  struct Case {
    const char* name;
    std::string text;
    bool ok;
  };
  // C and V are base32 letters themselves. A prefix that is not dropped, such as Cv- or a second
  // CV-, therefore leaves 54 characters instead of 52, and the code is refused.
  const Case cases[] = {
      {"as written", code, true},
      {"spaces before, line break after, lower-case prefix and body",
       "   cv-" + lower(b32) + "\r\n", true},
      {"inner dashes and spaces", grouped, true},
      {"followed by a full stop", code + ".", true},
      {"without its prefix", b32, true},
      {"Unicode white space around it", "\xE3\x80\x80" + code + "\xC2\xA0", true},
      {"non-ASCII letters inside are dropped",
       "CV-" + b32.substr(0, 10) + "\xC3\xA4" + b32.substr(10), true},
      {"prefix Cv- is not dropped", "Cv-" + b32, false},
      {"prefix cV- is not dropped", "cV-" + b32, false},
      {"64 lower-case hex digits", id.to_hex(), true},
      {"64 upper-case hex digits", upper(id.to_hex()), false},
      {"last character neither A nor Q", "CV-" + bad_tail, false},
      {"one character missing", code.substr(0, 54), false},
      {"prefix alone", "CV-", false},
      {"empty", "", false},
      {"a second prefix stays", "CV-" + code, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = parse_invite_code(c.text);
    ASSERT_EQ(r.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(*r, id);
    }
  }
}

TEST(InviteCode, InvalidCodeTextInTheUiLanguage) {
  set_ui_english(false);
  auto de = parse_invite_code("CV-nonsense");
  ASSERT_FALSE(de);
  EXPECT_EQ(de.error().to_string(),
            "Dieser Code ist ungültig. Bitte den kompletten Code einfügen.");
  set_ui_english(true);
  auto en = parse_invite_code("CV-nonsense");
  ASSERT_FALSE(en);
  EXPECT_EQ(en.error().to_string(), "This code isn\u2019t valid. Please paste the complete code.");
  // The language setting outlasts the test, so German is put back for tests that run later in the
  // same process.
  set_ui_english(false);
}

}  // namespace
}  // namespace corvane
