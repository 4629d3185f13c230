// The strict JSON reader and the typed readers: any text is refused with a message or read
// through every accessor without a fault, and a refused text costs no more than it holds.
#include <array>
#include <cstdint>
#include <string_view>

#include "base/json_read.h"
#include "base/json_value.h"

namespace {

using corvane::json::Value;

constexpr std::array<std::string_view, 3> kFields = {"id", "name", "ip"};
constexpr corvane::json::Shape kShape{"struct Record", kFields, 2, "struct Record with 3 elements"};
constexpr std::array<std::string_view, 2> kNames = {"host", "member"};

// Positions are counted from the text's start when asked for, as errors do, once per read. The
// readers' errors are therefore tried on the first nodes only: trying them on every node would
// make this target, not the reader, quadratic.
int g_budget = 0;

void read_all(const Value& v) {
  (void)v.kind();
  (void)v.text();
  (void)v.floating();
  (void)v.negative_integer();
  (void)v.unsigned_integer();
  (void)v.find("name");
  if (g_budget-- > 0) {
    (void)v.describe();
    (void)corvane::json::read_string(v);
    (void)corvane::json::read_u32(v);
    (void)corvane::json::read_u64(v);
    (void)corvane::json::read_bool(v);
    (void)corvane::json::read_ipv4(v);
    (void)corvane::json::read_variant_name(v, kNames);
    (void)corvane::json::read_unit_variant(v, "enum Role", kNames);
    if (auto f = corvane::json::Fields::open(v, kShape)) {
      for (std::size_t i = 0; i < kFields.size(); ++i)
        if (!f->get(i)) (void)f->missing(i);
    }
    for (const Value::Key& k : v.keys()) (void)k.position();
  }
  for (const Value& item : v.items()) read_all(item);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto v = corvane::json::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (v) {
    g_budget = 64;
    read_all(*v);
  } else {
    (void)v.error().to_string();
  }
  return 0;
}
