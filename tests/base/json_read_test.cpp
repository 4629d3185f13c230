/*
 * Tests the typed readers on top of the parser, with a small record reader built the way a caller
 * would build one. read_text parses, then read_item opens the value against kItemShape and takes
 * the fields by index, passing the first error up. The remaining tests call the scalar, sequence
 * and variant readers directly. Many compare error texts word for word, including the line and
 * column, so a change of wording in a reader shows up here.
 */
#include "base/json_read.h"

#include <gtest/gtest.h>

namespace corvane::json {
namespace {

// A record like the settings' saved members: two required fields, one optional, one defaulted.
struct Item {
  std::string id;
  Ipv4 ip;
  std::optional<Ipv4> want;
  std::uint64_t used = 0;
};

// The position in this list is the index read_item passes to required and get, and also the place
// of the field in the array form. Reordering it means changing those indexes too.
constexpr std::string_view kItemFields[] = {"id", "ip", "want", "used"};
constexpr Shape kItemShape{"struct Item", kItemFields, 2, "struct Item with 4 elements"};

Result<Item> read_item(const Value& v) {
  auto f = Fields::open(v, kItemShape);
  if (!f) return fail(f.error());
  Item item;
  auto id = f->required(0, read_string);
  if (!id) return fail(id.error());
  item.id = *id;
  auto ip = f->required(1, read_ipv4);
  if (!ip) return fail(ip.error());
  item.ip = *ip;
  // Takes the pointer from get as it is, so a missing key and an explicit null are both accepted
  // and leave the address unset.
  auto want = read_nullable(f->get(2), read_ipv4);
  if (!want) return fail(want.error());
  item.want = *want;
  // get gives a null pointer when the field is absent, and used then keeps its default of 0.
  if (const Value* used = f->get(3)) {
    auto u = read_u64(*used);
    if (!u) return fail(u.error());
    item.used = *u;
  }
  return item;
}

// The parsed value lives only for this call; the Item returned holds its own string and addresses.
Result<Item> read_text(std::string_view text) {
  auto v = parse(text);
  if (!v) return fail(v.error());
  return read_item(*v);
}

TEST(JsonRead, RecordForms) {
  struct Case {
    const char* name;
    const char* text;
    const char* error;  // nullptr: accepted
  };
  // Columns count from 1 and point at the end of a token. The repeated "id" is reported at column
  // 14, the closing quote of the second key, and the missing `ip` at column 10, the closing brace,
  // since only there is it known to be absent.
  const Case cases[] = {
      {"object", R"({"id":"a","ip":"10.77.0.2"})", nullptr},
      {"keys in any order, unknown keys ignored", R"({"x":[{"y":1}],"ip":"10.77.0.2","id":"a"})",
       nullptr},
      {"optional null", R"({"id":"a","ip":"10.77.0.2","want":null})", nullptr},
      {"repeated known key", R"({"id":"a","id":"b","ip":"10.77.0.2"})",
       "duplicate field `id` at line 1 column 14"},
      {"missing required", R"({"id":"a"})", "missing field `ip` at line 1 column 10"},
      {"array, required prefix", R"(["a","10.77.0.2"])", nullptr},
      {"array, all four", R"(["a","10.77.0.2",null,7])", nullptr},
      {"array too short", R"(["a"])", "invalid length 1, expected struct Item with 4 elements"},
      {"array too long", R"(["a","10.77.0.2",null,7,8])",
       "invalid length 5, expected struct Item with 4 elements"},
      {"not a record", R"("a")", "invalid type: string \"a\", expected struct Item"},
      {"null record", "null", "invalid type: null, expected struct Item"},
      {"text is null", R"({"id":null,"ip":"10.77.0.2"})", "invalid type: null, expected a string"},
      {"text is a number", R"({"id":5,"ip":"10.77.0.2"})",
       "invalid type: integer `5`, expected a string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = read_text(c.text);
    if (!c.error) {
      EXPECT_TRUE(r) << r.error().to_string();
    } else {
      ASSERT_FALSE(r);
      // A substring match, so rows may leave out the position where it doesn't matter.
      EXPECT_NE(r.error().to_string().find(c.error), std::string::npos) << r.error().to_string();
    }
  }
}

TEST(JsonRead, Scalars) {
  struct Case {
    const char* text;
    bool ok;
  };
  // Each text must parse first, so a refusal counted here comes from the typed reader and not from
  // the grammar.
  auto check = [](std::string_view label, const std::vector<Case>& cases, auto read) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(label) + " " + c.text);
      auto v = parse(c.text);
      ASSERT_TRUE(v);
      EXPECT_EQ(read(*v).has_value(), c.ok);
    }
  };
  // The form of the number decides, not only its value: -0 parses as a negative integer and 1.0
  // and 1e0 as floating point, so all three are refused although they equal 0 or 1. 4294967295 is
  // the largest u32 and the next number up is refused.
  check("u32",
        {{"0", true},
         {"4294967295", true},
         {"4294967296", false},
         {"-1", false},
         {"-0", false},
         {"1.0", false},
         {"1e0", false},
         {"\"1\"", false},
         {"true", false},
         {"null", false}},
        read_u32);
  // 18446744073709551616 is one above the largest u64. The parser makes it floating point, so
  // read_u64 finds no integer to take.
  check("u64",
        {{"18446744073709551615", true},
         {"18446744073709551616", false},
         {"-5", false},
         {"0.5", false}},
        read_u64);
  check("bool",
        {{"true", true}, {"false", true}, {"1", false}, {"\"true\"", false}, {"null", false}},
        read_bool);
  // Just four plain decimal parts from 0 to 255 pass. Leading zeros, signs, surrounding spaces,
  // empty parts and a bare number are refused.
  check("ipv4",
        {{"\"10.77.0.1\"", true},
         {"\"0.0.0.0\"", true},
         {"\"255.255.255.255\"", true},
         {"\"10.77.0.05\"", false},
         {"\"10.77.0\"", false},
         {"\"10.77.0.256\"", false},
         {"\" 10.77.0.1\"", false},
         {"\"10.77.0.1 \"", false},
         {"\"+10.77.0.1\"", false},
         {"\"10.77.0.1.2\"", false},
         {"\"10.77..1\"", false},
         {"167575553", false}},
        read_ipv4);
}

TEST(JsonRead, ScalarErrorTexts) {
  // The errors below give the column of the last character of each element: 4294967296 fills
  // columns 2 to 11, -1 ends at 15 and 1.0 at 20.
  auto v = parse("[4294967296, -1, 1.0, \"10.77.0.05\", null]");
  ASSERT_TRUE(v);
  const auto it = v->items();
  EXPECT_EQ(read_u32(it[0]).error().to_string(),
            "invalid value: integer `4294967296`, expected u32 at line 1 column 11");
  EXPECT_EQ(read_u32(it[1]).error().to_string(),
            "invalid value: integer `-1`, expected u32 at line 1 column 15");
  EXPECT_EQ(read_u32(it[2]).error().to_string(),
            "invalid type: floating point `1.0`, expected u32 at line 1 column 20");
  EXPECT_EQ(read_ipv4(it[3]).error().to_string(),
            "invalid IPv4 address syntax at line 1 column 34");
  EXPECT_EQ(read_sequence(it[4], read_u32).error().to_string(),
            "invalid type: null, expected a sequence at line 1 column 40");
}

// Object and array forms may be mixed in one sequence, as each element goes through read_item by
// itself. One bad element, here the second without its ip, fails the whole sequence.
TEST(JsonRead, SequenceOfRecords) {
  auto v = parse(R"([{"id":"a","ip":"10.77.0.2"},["b","10.77.0.3"]])");
  ASSERT_TRUE(v);
  auto items = read_sequence(*v, read_item);
  ASSERT_TRUE(items) << items.error().to_string();
  ASSERT_EQ(items->size(), 2u);
  EXPECT_EQ((*items)[1].id, "b");
  EXPECT_EQ((*items)[1].ip, Ipv4(10, 77, 0, 3));
  auto bad = parse(R"([{"id":"a","ip":"10.77.0.2"},{"id":"b"}])");
  ASSERT_TRUE(bad);
  EXPECT_FALSE(read_sequence(*bad, read_item));
}

// The result is the index into roles. A variant is a bare string or an object with exactly one key
// whose value is null, and names match by case, so "Host" is refused.
TEST(JsonRead, UnitVariants) {
  constexpr std::string_view roles[] = {"host", "member"};
  struct Case {
    const char* text;
    std::optional<std::size_t> want;
  };
  const Case cases[] = {
      {R"("host")", 0},
      {R"("member")", 1},
      {R"({"host":null})", 0},
      {R"({"member":null})", 1},
      {R"("Host")", std::nullopt},
      {R"({"host":1})", std::nullopt},
      {R"({"host":null,"member":null})", std::nullopt},
      {R"({})", std::nullopt},
      {"0", std::nullopt},
      {"null", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto v = parse(c.text);
    ASSERT_TRUE(v);
    auto r = read_unit_variant(*v, "enum Role", roles);
    // Stops on a mismatch, so that when r holds a value, want does too and both can be
    // dereferenced below.
    ASSERT_EQ(r.has_value(), c.want.has_value());
    if (r) {
      EXPECT_EQ(*r, *c.want);
    }
  }
  auto v = parse(R"("Host")");
  EXPECT_EQ(read_unit_variant(*v, "enum Role", roles).error().to_string(),
            "unknown variant `Host`, expected one of `host`, `member` at line 1 column 6");
}

// A peer's variant tag shows in the error escaped and cut: it can neither forge log lines nor
// flood one.
TEST(ReadVariantName, PeerTagsShowEscapedAndCut) {
  constexpr std::string_view names[] = {"Hello", "Welcome"};
  struct Case {
    const char* name;
    std::string tag;  // as JSON text
    std::string shown;
  };
  const std::string long_tag(262'144, 'A');
  // The excerpt holds at most 64 bytes of the tag before the ellipsis. In the last row 63 letters
  // are followed by a character of two bytes; byte 64 would split it, so the whole character is
  // left out and 63 letters remain.
  const Case cases[] = {
      {"plain", R"("Hallo")", "Hallo"},
      {"line break and a forged line", R"("x\r\n2026-12-29 INFO Corvane: forged")",
       R"(x\r\n2026-12-29 INFO Corvane: forged)"},
      {"terminal escape", R"("\u001b[2J\u0007")", R"(\u001b[2J\u0007)"},
      {"NUL and DEL", R"("a\u0000b\u007f")", R"(a\u0000b\u007f)"},
      {"C1 control sequence introducer", R"("\u009b2J")", R"(\u009b2J)"},
      {"quote and backslash", R"("a\"b\\c")", R"(a\"b\\c)"},
      {"262 KB", "\"" + long_tag + "\"", std::string(64, 'A') + "\u2026"},
      {"cut inside a character", "\"" + std::string(63, 'a') + "\u00e4\"",
       std::string(63, 'a') + "\u2026"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto v = parse(c.tag);
    ASSERT_TRUE(v) << v.error().to_string();
    auto r = read_variant_name(*v, names);
    ASSERT_FALSE(r);
    const std::string text = r.error().to_string();
    // Cuts off the position, which changes with the length of the tag, and compares the rest in
    // full.
    EXPECT_EQ(text.substr(0, text.find(" at line")),
              "unknown variant `" + c.shown + "`, expected one of `Hello`, `Welcome`");
    // The same for the key of a unit variant in object form.
    auto o = parse("{" + c.tag + ":null}");
    ASSERT_TRUE(o);
    const std::string unit = read_unit_variant(*o, "enum Msg", names).error().to_string();
    // The opening brace shifts the column in the object form, so the texts are compared without
    // it.
    EXPECT_EQ(unit.substr(0, unit.find(" at line")), text.substr(0, text.find(" at line")));
  }
}

}  // namespace
}  // namespace corvane::json
