/*
 * Pins down what the parser accepts and what its values report afterwards. The first test walks
 * the grammar and its limits, the others parse one document each and check number kinds, decoded
 * strings, key order, positions and descriptions. The typed readers build on these results: the
 * number kind decides which integers they take, and positions and descriptions end up in their
 * error texts.
 */
#include "base/json_value.h"

#include <gtest/gtest.h>

namespace corvane::json {
namespace {

// Builds only brackets with nothing inside, so levels is exactly the nesting depth: nested(2) is
// "[[]]".
std::string nested(std::size_t levels) {
  return std::string(levels, '[') + std::string(levels, ']');
}

TEST(JsonParse, AcceptsAndRefuses) {
  struct Case {
    const char* name;
    std::string text;
    bool ok;
    // The empty default is found in any message, so a row without a text checks only that the
    // input is refused.
    const char* error_part = "";
  };
  // Rows with a NUL give their length, since a plain literal would end there: "{}\0" would become
  // "{}" and be accepted. The depth limit lies between 127 and 128 levels and counts arrays and
  // objects together, as 127 arrays around one object are refused. Empty text is reported at
  // column 0, because no character has been read.
  const Case cases[] = {
      {"object", R"({"a":1})", true},
      {"array", "[1,2]", true},
      {"scalar", "true", true},
      {"trailing space, tab, LF, CR", "{} \t\n\r", true},
      {"leading white space", " \n{}", true},
      {"empty text", "", false, "at line 1 column 0"},
      {"white space alone", "  ", false},
      {"trailing characters", "{}x", false, "trailing characters at line 1 column 3"},
      {"second value", "{} {}", false, "trailing characters"},
      {"trailing form feed", "{}\f", false, "trailing characters"},
      {"trailing NUL", std::string("{}\0", 3), false, "trailing characters at line 1 column 3"},
      {"NUL then more", std::string("[1]\0[2]", 7), false, "trailing characters"},
      {"NUL inside a string", std::string("[\"a\0\"]", 6), false},
      {"NUL inside an object", std::string("{\0}", 3), false},
      {"NUL alone", std::string("\0", 1), false},
      {"byte-order mark", "\xEF\xBB\xBF{}", false, "at line 1 column 1"},
      {"trailing comma in object", R"({"a":1,})", false},
      {"trailing comma in array", "[1,]", false},
      {"comment", "{} // x", false},
      {"single quotes", "{'a':1}", false},
      {"leading zero", "[01]", false},
      {"plus sign", "[+1]", false},
      {"bare control character in string", "[\"a\tb\"]", false},
      {"lone surrogate", R"(["\ud800"])", false},
      {"surrogate pair", R"(["\ud83d\ude00"])", true},
      {"ill-formed UTF-8", "[\"\xFF\"]", false},
      {"white space between tokens", " { \"a\" :\t[ 1 , 2 ]\r\n} ", true},
      {"key not a string", "{a:1}", false, "key must be a string"},
      {"missing colon", R"({"a" 1})", false, "expected `:`"},
      {"missing comma", "[1 2]", false, "expected `,` or `]`"},
      {"unclosed array", "[1,2", false, "EOF while parsing a list"},
      {"unclosed object", R"({"a":1)", false, "EOF while parsing an object"},
      {"unclosed string", R"(["abc)", false, "EOF while parsing a string"},
      {"misspelt literal", "[nul]", false, "expected value"},
      {"capitalised literal", "True", false},
      {"lone minus", "[-]", false, "invalid number"},
      {"minus leading zero", "[-01]", false, "invalid number"},
      {"fraction without digits", "[1.]", false, "invalid number"},
      {"fraction without integer", "[.5]", false},
      {"exponent without digits", "[1e]", false, "invalid number"},
      {"exponent sign without digits", "[1e+]", false, "invalid number"},
      {"exponent forms", "[1E5, 1e-5, 1e+5, -0.0e0]", true},
      {"hex number", "[0x10]", false},
      {"NaN", "[NaN]", false},
      {"unknown escape", R"(["\x"])", false, "invalid escape"},
      {"short unicode escape", R"(["\u12"])", false, "invalid escape"},
      {"lone trailing surrogate", R"(["\udc00"])", false, "surrogate"},
      {"leading surrogate then other escape", R"(["\ud800\u0041"])", false, "surrogate"},
      {"overlong UTF-8", "[\"\xC0\x80\"]", false, "invalid UTF-8"},
      {"UTF-8 encoded surrogate", "[\"\xED\xA0\x80\"]", false, "invalid UTF-8"},
      {"UTF-8 beyond U+10FFFF", "[\"\xF4\x90\x80\x80\"]", false, "invalid UTF-8"},
      {"UTF-8 U+10FFFF", "[\"\xF4\x8F\xBF\xBF\"]", true},
      {"truncated UTF-8", "[\"\xE2\x82\"]", false, "invalid UTF-8"},
      {"U+FFFD itself", "[\"\xEF\xBF\xBD\"]", true},
      {"DEL unescaped", "[\"\x7F\"]", true},
      {"127 levels", nested(127), true},
      {"128 levels", nested(128), false, "recursion limit exceeded"},
      {"128 levels of objects", std::string(127, '[') + "{}" + std::string(127, ']'), false,
       "recursion limit exceeded"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto v = parse(c.text);
    // Stops the test on a wrong verdict, because the error below may only be read when parsing
    // failed.
    ASSERT_EQ(v.has_value(), c.ok) << (v ? "" : v.error().to_string());
    if (!c.ok) {
      EXPECT_NE(v.error().to_string().find(c.error_part), std::string::npos)
          << v.error().to_string();
    }
  }
}

TEST(JsonParse, NumberKinds) {
  // Kind follows spelling and range. 18446744073709551615 is the last unsigned integer, and one
  // more becomes floating instead of being refused. A minus sign makes even -0 a negative integer,
  // and a fraction or exponent makes 1.0 and 1e2 floating although they are whole.
  auto v = parse("[0, 4294967296, 18446744073709551615, 18446744073709551616, -1, -0, 1.0, 1e2]");
  ASSERT_TRUE(v);
  const auto items = v->items();
  ASSERT_EQ(items.size(), 8u);
  EXPECT_EQ(items[0].kind(), Value::Kind::unsigned_integer);
  EXPECT_EQ(items[1].unsigned_integer(), 4294967296u);
  EXPECT_EQ(items[2].unsigned_integer(), 18446744073709551615u);
  EXPECT_EQ(items[3].kind(), Value::Kind::floating);
  EXPECT_EQ(items[4].kind(), Value::Kind::negative_integer);
  EXPECT_EQ(items[5].kind(), Value::Kind::negative_integer);
  EXPECT_EQ(items[6].kind(), Value::Kind::floating);
  // A floating number keeps its source spelling, so an error can show 1.0 rather than 1.
  EXPECT_EQ(items[6].text(), "1.0");
  EXPECT_EQ(items[7].kind(), Value::Kind::floating);
}

TEST(JsonParse, StringValues) {
  auto v =
      parse(R"(["a\"b\\c\/d", "\b\f\n\r\t", "\u00e4\u20AC", "\ud83d\ude00", "\u0000", "Grüße"])");
  ASSERT_TRUE(v) << v.error().to_string();
  const auto it = v->items();
  EXPECT_EQ(it[0].text(), "a\"b\\c/d");
  EXPECT_EQ(it[1].text(), "\b\f\n\r\t");
  EXPECT_EQ(it[2].text(), "\xC3\xA4\xE2\x82\xAC");
  // The two surrogate escapes join into one character of four bytes, U+1F600, and are not encoded
  // one by one.
  EXPECT_EQ(it[3].text(), "\xF0\x9F\x98\x80");
  // Compared with a string of length 1, since a literal "\0" would convert to an empty one.
  EXPECT_EQ(it[4].text(), std::string(1, '\0'));
  EXPECT_EQ(it[5].text(), "Grüße");
}

TEST(JsonParse, IntegerLimits) {
  // The first number is the smallest int64 and stays an integer; one lower no longer fits and
  // becomes floating. The third is too large even for an unsigned 64-bit integer, but its text
  // still holds all 20 digits.
  auto v = parse("[-9223372036854775808, -9223372036854775809, 99999999999999999999]");
  ASSERT_TRUE(v);
  const auto it = v->items();
  EXPECT_EQ(it[0].kind(), Value::Kind::negative_integer);
  EXPECT_EQ(it[0].negative_integer(), INT64_MIN);
  EXPECT_EQ(it[1].kind(), Value::Kind::floating);
  EXPECT_EQ(it[2].kind(), Value::Kind::floating);
  EXPECT_EQ(it[2].text(), "99999999999999999999");
}

// The parser keeps repeated keys in their order and find gives the first, here 1 and not the later
// null. Refusing a duplicate is left to the record readers, which know the field names.
TEST(JsonParse, KeepsKeyOrderAndRepeats) {
  auto v = parse(R"({"b":1,"a":"x","b":null})");
  ASSERT_TRUE(v);
  ASSERT_EQ(v->keys().size(), 3u);
  EXPECT_EQ(v->keys()[0].name, "b");
  EXPECT_EQ(v->keys()[1].name, "a");
  EXPECT_EQ(v->keys()[2].name, "b");
  EXPECT_EQ(v->find("b")->unsigned_integer(), 1u);
  EXPECT_EQ(v->find("a")->text(), "x");
  EXPECT_FALSE(v->find("c"));
}

TEST(JsonParse, PositionsAreWhereTokensEnd) {
  auto v = parse("{\n  \"a\": 15,\n  \"b\": \"xy\",\n  \"c\": [true]\n}");
  ASSERT_TRUE(v);
  auto pos = [](const Value& x) { return std::make_pair(x.position().line, x.position().column); };
  EXPECT_EQ(pos(v->items()[0]), std::make_pair(2u, 9u));   // after 15, not after the comma
  EXPECT_EQ(pos(v->items()[1]), std::make_pair(3u, 11u));  // after the closing quote
  EXPECT_EQ(pos(v->items()[2]), std::make_pair(4u, 13u));  // after ]
  EXPECT_EQ(pos(*v), std::make_pair(5u, 1u));
  EXPECT_EQ(v->keys()[1].position().line, 3u);
  auto n = parse("7");
  ASSERT_TRUE(n);
  EXPECT_EQ(pos(*n), std::make_pair(1u, 1u));
}

TEST(JsonParse, DescribesValuesForErrors) {
  auto v = parse(R"([null, true, 5, -2, 1.5, "s", [], {}])");
  ASSERT_TRUE(v);
  const char* want[] = {
      "null",         "boolean `true`", "integer `5`", "integer `-2`", "floating point `1.5`",
      "string \"s\"", "sequence",       "map"};
  for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(v->items()[i].describe(), want[i]);
  // The first string holds a JSON escape that decodes to a real line break; describe escapes it
  // again, so the description stays on one line. The second is longer than the excerpt: 70 letters
  // are cut to 64 and an ellipsis, inside the quotes.
  auto tricky = parse("[\"a\\nb\", \"" + std::string(70, 'x') + "\"]");
  ASSERT_TRUE(tricky);
  EXPECT_EQ(tricky->items()[0].describe(), R"(string "a\nb")");
  EXPECT_EQ(tricky->items()[1].describe(), "string \"" + std::string(64, 'x') + "\u2026\"");
}

}  // namespace
}  // namespace corvane::json
