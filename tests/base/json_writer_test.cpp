/*
 * Builds JSON through the chained calls of Writer and compares text() with the exact expected
 * output in compact and pretty style. A key() is followed by one value or by a begin call, and
 * each begin has its matching end; commas, line breaks and indentation come from the Writer.
 * append_string() is tested by itself for escaping, and some output goes back through parse() to
 * show that reader and writer agree.
 */
#include "base/json_writer.h"

#include <gtest/gtest.h>

#include "base/json_value.h"

namespace corvane::json {
namespace {

using Style = Writer::Style;

TEST(JsonWriter, CompactHasNoWhiteSpace) {
  Writer w(Style::compact);
  w.begin_object();
  w.key("t").string("Hello");
  w.key("version").unsigned_integer(1);
  // An absent optional still writes its key, with null as the value, so the set of keys does not
  // depend on the data.
  w.key("want_ip").optional_ipv4(std::nullopt);
  w.key("ip").ipv4(Ipv4(10, 77, 0, 1));
  w.key("list").begin_array().end_array();
  w.key("o").begin_object().end_object();
  w.key("flags").begin_array().boolean(true).boolean(false).null().end_array();
  // The largest unsigned 64-bit value must come out digit for digit; a detour through a double
  // would round it.
  w.key("max").unsigned_integer(18446744073709551615u);
  w.key("rtt").optional_unsigned(std::nullopt);
  w.key("lang").optional_string(std::nullopt);
  w.key("theme").optional_string("dark");
  w.end_object();
  EXPECT_EQ(w.text(),
            R"({"t":"Hello","version":1,"want_ip":null,"ip":"10.77.0.1","list":[],"o":{},)"
            R"("flags":[true,false,null],"max":18446744073709551615,"rtt":null,"lang":null,)"
            R"("theme":"dark"})");
}

// An empty array stays "[]" on one line even in pretty style, and no newline follows the last
// brace.
TEST(JsonWriter, PrettyDefaultSettingsRecord) {
  Writer w(Style::pretty);
  w.begin_object();
  w.key("name").string("");
  w.key("secret_key").string("");
  w.key("networks").begin_array().end_array();
  w.end_object();
  EXPECT_EQ(w.text(), "{\n  \"name\": \"\",\n  \"secret_key\": \"\",\n  \"networks\": []\n}");
}

// Indentation is two spaces for each open container. The "id" line sits inside object, array,
// object, array and object, five levels, hence ten spaces.
TEST(JsonWriter, PrettyNesting) {
  Writer w(Style::pretty);
  w.begin_object();
  w.key("networks").begin_array();
  w.begin_object();
  w.key("role").string("host");
  w.key("my_ip").optional_ipv4(std::nullopt);
  w.key("members").begin_array();
  w.begin_object().key("id").string("ab").key("ip").ipv4(Ipv4(10, 77, 0, 2)).end_object();
  w.end_array();
  w.key("last_used").unsigned_integer(0);
  w.end_object();
  w.end_array();
  w.end_object();
  EXPECT_EQ(w.text(),
            "{\n"
            "  \"networks\": [\n"
            "    {\n"
            "      \"role\": \"host\",\n"
            "      \"my_ip\": null,\n"
            "      \"members\": [\n"
            "        {\n"
            "          \"id\": \"ab\",\n"
            "          \"ip\": \"10.77.0.2\"\n"
            "        }\n"
            "      ],\n"
            "      \"last_used\": 0\n"
            "    }\n"
            "  ]\n"
            "}");
}

TEST(JsonWriter, StringEscapes) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"plain", "\"plain\""},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x0b", R"("\u000b")"},
      {"\x7f", "\"\x7f\""},
      {"/", "\"/\""},
      {"Grüße \u2013 \xF0\x9F\x98\x80", "\"Grüße \u2013 \xF0\x9F\x98\x80\""},
      {"bad \xFF byte", "\"bad \xEF\xBF\xBD byte\""},
  };
  for (const Case& c : cases) {
    std::string out;
    // append_string() adds the surrounding quotes too, which is why out is a complete JSON text
    // for parse() below.
    append_string(out, c.in);
    EXPECT_EQ(out, c.want);
    auto back = parse(out);
    ASSERT_TRUE(back) << out;
  }
}

TEST(JsonWriter, WrittenTextReadsBack) {
  Writer w(Style::pretty);
  w.begin_array().string("x\ny").unsigned_integer(42).begin_object().end_object().end_array();
  auto v = parse(w.text());
  ASSERT_TRUE(v);
  EXPECT_EQ(v->items()[0].text(), "x\ny");
  EXPECT_EQ(v->items()[1].unsigned_integer(), 42u);
}

}  // namespace
}  // namespace corvane::json
