/*
 * Pins the text form of the settings record in both directions. The writer is compared byte for
 * byte with fixed text, and the reader is run over tables of inputs it must accept or refuse.
 * Accepted inputs are judged by equality of the whole Config, so a field that wrongly keeps or
 * loses a value shows up. Nothing here touches the disk; both functions work on strings.
 */
#include "main/config.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

// Two-space indentation, one space after each colon, an empty list kept on one line as [], and no
// newline after the closing brace.
constexpr std::string_view kDefaultFile =
    "{\n  \"name\": \"\",\n  \"secret_key\": \"\",\n  \"networks\": []\n}";

TEST(ConfigFile, DefaultRecordIsFiveLinesWithoutFinalNewline) {
  EXPECT_EQ(write_config(Config{}), kDefaultFile);
}

TEST(ConfigFile, FullRecordLayoutAndRoundTrip) {
  Config c;
  // The quotes and the tab must leave the writer as \" and \t, and come back as the single
  // characters.
  c.name = "Anna \"A\"\t";
  c.secret_key = std::string(64, 'a');
  // The two entries complement each other: this one has no address but one member, the next has an
  // address but no members. Together they cover null and quoted my_ip, and a filled and an empty
  // members list.
  SavedNetwork host{Role::host,
                    "LAN",
                    std::string(64, 'b'),
                    std::nullopt,
                    {KnownMember{std::string(64, 'c'), "Bo", Ipv4(10, 77, 0, 2)}},
                    17};
  SavedNetwork member{Role::member, "Fremd", std::string(64, 'd'), Ipv4(10, 77, 0, 9), {}, 0};
  c.networks = {host, member};
  const std::string want = std::string("{\n") +
                           "  \"name\": \"Anna \\\"A\\\"\\t\",\n"
                           "  \"secret_key\": \"" +
                           std::string(64, 'a') +
                           "\",\n"
                           "  \"networks\": [\n"
                           "    {\n"
                           "      \"role\": \"host\",\n"
                           "      \"name\": \"LAN\",\n"
                           "      \"host_id\": \"" +
                           std::string(64, 'b') +
                           "\",\n"
                           "      \"my_ip\": null,\n"
                           "      \"members\": [\n"
                           "        {\n"
                           "          \"id\": \"" +
                           std::string(64, 'c') +
                           "\",\n"
                           "          \"name\": \"Bo\",\n"
                           "          \"ip\": \"10.77.0.2\"\n"
                           "        }\n"
                           "      ],\n"
                           "      \"last_used\": 17\n"
                           "    },\n"
                           "    {\n"
                           "      \"role\": \"member\",\n"
                           "      \"name\": \"Fremd\",\n"
                           "      \"host_id\": \"" +
                           std::string(64, 'd') +
                           "\",\n"
                           "      \"my_ip\": \"10.77.0.9\",\n"
                           "      \"members\": [],\n"
                           "      \"last_used\": 0\n"
                           "    }\n"
                           "  ]\n"
                           "}";
  EXPECT_EQ(write_config(c), want);
  // Parses the fixed text and not the writer's output, so a mistake shared by writer and reader
  // cannot cancel itself out.
  auto back = read_config(want);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, c);
}

TEST(ConfigFile, AcceptedForms) {
  struct Case {
    const char* name;
    const char* text;
    Config want;
  };
  // What an entry holding just role, name and host_id must become: no address, no members and
  // last_used 0.
  SavedNetwork bare{Role::member, "n", "x", std::nullopt, {}, 0};
  // Its last_used is 2^64 - 1, the largest value the field takes; the refused table holds the
  // number one above it.
  SavedNetwork full{Role::host,
                    "n",
                    "x",
                    Ipv4(10, 77, 0, 3),
                    {KnownMember{"i", "m", Ipv4(10, 77, 0, 4)}},
                    18446744073709551615u};
  // Missing keys take the default values and unknown keys are skipped. In array form the position
  // decides: name, secret_key, networks outside, and role, name, host_id, my_ip, members,
  // last_used within an entry.
  const Case cases[] = {
      {"empty object", "{}", {}},
      {"only networks", R"({"networks":[]})", {}},
      {"unknown keys skipped at every level",
       R"({"x":{"deep":[1]},"networks":[{"role":"member","name":"n","host_id":"x","y":null}]})",
       {"", "", {bare}}},
      {"keys in any order, trailing white space",
       "{\"secret_key\":\"k\",\"name\":\"N\"} \t\r\n",
       {"N", "k", {}}},
      {"array forms",
       R"(["N","k",[["host","n","x","10.77.0.3",[["i","m","10.77.0.4"]],18446744073709551615]]])",
       {"N", "k", {full}}},
      {"short arrays", R"([])", {}},
      {"null address, role as unit object",
       R"({"networks":[{"role":{"member":null},"name":"n","host_id":"x","my_ip":null}]})",
       {"", "", {bare}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = read_config(c.text);
    // Ends the test at the first refused row, because the next check reads the value, which exists
    // just on success.
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(*r, c.want);
  }
}

TEST(ConfigFile, RefusedForms) {
  // Each text breaks one rule: null where a list or string belongs, a byte order mark, text after
  // the value, a repeated key, a surplus array element, a missing host_id, a role in the wrong
  // case, an address with a leading zero, or a last_used that is negative, fractional or 2^64.
  const char* cases[] = {
      R"({"networks":null})",
      R"({"name":5})",
      R"({"name":null})",
      "\xEF\xBB\xBF{}",
      "{} x",
      R"("text")",
      R"({"name":"a","name":"b"})",
      R"(["N","k",[],4])",
      R"({"networks":[{"name":"n","role":"host"}]})",
      R"({"networks":[{"role":"Host","name":"n","host_id":"x"}]})",
      R"({"networks":[{"role":"host","name":"n","host_id":"x","my_ip":"10.77.0.01"}]})",
      R"({"networks":[{"role":"host","name":"n","host_id":"x","last_used":-1}]})",
      R"({"networks":[{"role":"host","name":"n","host_id":"x","last_used":1.0}]})",
      R"({"networks":[{"role":"host","name":"n","host_id":"x","last_used":18446744073709551616}]})",
      R"({"networks":[{"role":"host","name":"n","host_id":"x","members":[{"id":"i","name":"m"}]}]})",
      R"({"networks":[["host","n","x",null,[],0,7]]})",
      R"({"networks":[{"role":"host","name":"n","host_id":"x","members":null}]})",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(read_config(text));
  }
  // The brackets balance, so the text is not refused for being cut short.
  std::string deep(128, '[');
  deep += std::string(128, ']');
  EXPECT_FALSE(read_config(deep));
}

}  // namespace
}  // namespace corvane
