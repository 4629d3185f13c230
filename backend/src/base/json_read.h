// Typed reading of parsed JSON (json_value.h) into records, with the error texts of the readers.
//
// A record reads in object form (keys in any order, each known key at most once, unknown keys
// ignored whatever their value) or array form (fields by position):
//
//   constexpr std::string_view kFields[] = {"id", "name", "ip"};
//   constexpr json::Shape kShape{"struct KnownMember", kFields, 3, "struct KnownMember with 3
//   elements"}; Result<KnownMember> read_member(const json::Value& v) {
//     auto f = json::Fields::open(v, kShape);
//     if (!f) return fail(f.error());
//     auto id = f->required(0, json::read_string);
//     if (!id) return fail(id.error());
//     ...
//   }
//
// Optional fields: f->get(i) is nullptr when missing; read_nullable() maps missing and null to
// none. Every error is one message ending in " at line L column C".
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/error.h"
#include "base/ipv4.h"
#include "base/json_value.h"

namespace corvane::json {

inline constexpr std::size_t kMaxFields = 16;

// One record type as the readers name it in errors.
struct Shape {
  std::string_view name;                     // "struct PeerInfo"
  std::span<const std::string_view> fields;  // declaration order
  std::size_t min_elements;                  // array form: fewest elements accepted
  std::string_view with_length;              // "struct PeerInfo with 6 elements"
};

Error error_at(const Value& v, std::string_view message);
// "invalid type: <what v is>, expected <expected>"
Error invalid_type(const Value& v, std::string_view expected);
// "invalid value: <what v is>, expected <expected>"
Error invalid_value(const Value& v, std::string_view expected);
// "invalid length N, expected <expected>"
Error invalid_length(const Value& v, std::size_t length, std::string_view expected);

// The fields of one record, found by key or by position.
class Fields {
 public:
  // Object form: each key of shape.fields at most once ("duplicate field `k`").
  // Array form: elements [skip, end) are the fields, between min_elements and fields.size() of
  // them. Anything else: "invalid type: ..., expected <shape.name>".
  static Result<Fields> open(const Value& v, const Shape& shape, std::size_t skip = 0);

  // Field i; nullptr when missing. Valid while this Fields lives.
  const Value* get(std::size_t i) const { return slots_[i] ? &*slots_[i] : nullptr; }
  // "missing field `name`" at the record's end.
  Error missing(std::size_t i) const;

  // Reads field i with `read` (a function of const Value&), failing when it is missing.
  template <class F>
  auto required(std::size_t i, F&& read) const -> std::invoke_result_t<F, const Value&> {
    if (!slots_[i]) return std::unexpected(missing(i));
    return read(*slots_[i]);
  }

 private:
  Value record_;
  const Shape* shape_ = nullptr;
  std::array<std::optional<Value>, kMaxFields> slots_{};
};

// Scalars. Texts take only strings; unsigned integers only integers without sign, fraction or
// exponent within the type's range; booleans only true or false; addresses only strings of four
// decimal octets without leading zeros.
Result<std::string> read_string(const Value& v);
Result<std::uint32_t> read_u32(const Value& v);
Result<std::uint64_t> read_u64(const Value& v);
Result<bool> read_bool(const Value& v);
Result<Ipv4> read_ipv4(const Value& v);

// Missing (nullptr) or null: none; otherwise `read`.
template <class F>
auto read_nullable(const Value* v, F&& read)
    -> Result<std::optional<typename std::invoke_result_t<F, const Value&>::value_type>> {
  using T = typename std::invoke_result_t<F, const Value&>::value_type;
  if (!v || v->is_null()) return std::optional<T>();
  auto r = read(*v);
  if (!r) return std::unexpected(std::move(r.error()));
  return std::optional<T>(std::move(*r));
}

// An array whose every element `read` accepts ("invalid type: ..., expected a sequence").
template <class F>
auto read_sequence(const Value& v, F&& read)
    -> Result<std::vector<typename std::invoke_result_t<F, const Value&>::value_type>> {
  using T = typename std::invoke_result_t<F, const Value&>::value_type;
  if (v.kind() != Value::Kind::array) return std::unexpected(invalid_type(v, "a sequence"));
  std::vector<T> out;
  out.reserve(v.items().size());
  for (const Value& item : v.items()) {
    auto r = read(item);
    if (!r) return std::unexpected(std::move(r.error()));
    out.push_back(std::move(*r));
  }
  return out;
}

// A variant name: "unknown variant `x`, expected one of `A`, `B`" when not among `names`.
Result<std::size_t> read_variant_name(const Value& v, std::span<const std::string_view> names);

// A variant without data: its name as a string, or an object of exactly one key, the name, whose
// value is null ({"host": null}). `shape` names the enum ("enum Role").
Result<std::size_t> read_unit_variant(const Value& v, std::string_view shape,
                                      std::span<const std::string_view> names);

}  // namespace corvane::json
