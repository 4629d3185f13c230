/*
 * Turns parsed JSON values into typed results, or into an error message that ends with a line and
 * column. A record goes through Fields::open, which files its members into slots numbered as in
 * the Shape; callers then fetch a slot by that number and hand it to a reader. The readers check
 * the kind before the content, because accessors such as unsigned_integer() and boolean() answer 0
 * or false for a wrong kind instead of failing.
 */
#include "base/json_read.h"

#include <limits>

namespace corvane::json {

// The position is the value's last byte: a bad `12` at the start of the text reports column 2.
Error error_at(const Value& v, std::string_view message) {
  return Error(std::string(message) + where(v.position()));
}

Error invalid_type(const Value& v, std::string_view expected) {
  return error_at(v, "invalid type: " + v.describe() + ", expected " + std::string(expected));
}

Error invalid_value(const Value& v, std::string_view expected) {
  return error_at(v, "invalid value: " + v.describe() + ", expected " + std::string(expected));
}

Error invalid_length(const Value& v, std::size_t length, std::string_view expected) {
  return error_at(
      v, "invalid length " + std::to_string(length) + ", expected " + std::string(expected));
}

// Keeps a pointer to `shape`, which must outlive the Fields because missing() reads names from it.
// `skip` affects only the array form.
Result<Fields> Fields::open(const Value& v, const Shape& shape, std::size_t skip) {
  Fields f;
  f.record_ = v;
  f.shape_ = &shape;
  const std::size_t n = shape.fields.size();
  // Slots are a fixed array, so this must precede any indexing by field number.
  if (n > kMaxFields) return fail(error_at(v, "record shape has too many fields"));
  if (v.kind() == Value::Kind::object) {
    auto item = v.items().begin();
    for (const Value::Key& key : v.keys()) {
      for (std::size_t i = 0; i < n; ++i) {
        if (key.name != shape.fields[i]) continue;
        if (f.slots_[i]) {
          return fail(Error("duplicate field `" + key.name + "`" + where(key.position())));
        }
        f.slots_[i] = *item;
        break;
      }
      // Keys and items advance in step, also past an unknown key; otherwise later fields would get
      // their neighbour's value.
      ++item;
    }
    return f;
  }
  if (v.kind() == Value::Kind::array) {
    const auto items = v.items();
    // The sizes are unsigned, so a short array counts as 0 here instead of wrapping. With skip 1,
    // four elements give len 3, and elements 1 to 3 fill slots 0 to 2.
    const std::size_t len = items.size() >= skip ? items.size() - skip : 0;
    if (len < shape.min_elements || len > n) return fail(invalid_length(v, len, shape.with_length));
    auto item = items.begin();
    for (std::size_t i = 0; i < skip; ++i) ++item;
    for (std::size_t i = 0; i < len; ++i, ++item) f.slots_[i] = *item;
    return f;
  }
  return fail(invalid_type(v, shape.name));
}

Error Fields::missing(std::size_t i) const {
  return error_at(record_, "missing field `" + std::string(shape_->fields[i]) + "`");
}

Result<std::string> read_string(const Value& v) {
  if (v.kind() != Value::Kind::string) return fail(invalid_type(v, "a string"));
  return v.text();
}

namespace {

template <class T>
Result<T> read_unsigned(const Value& v, std::string_view name) {
  switch (v.kind()) {
    case Value::Kind::unsigned_integer:
      // Checked before the cast: 4294967296 read as u32 fails here instead of becoming 0.
      if (v.unsigned_integer() > std::numeric_limits<T>::max()) return fail(invalid_value(v, name));
      return static_cast<T>(v.unsigned_integer());
    // The parser keeps the sign, so `-0` lands here too and is refused.
    case Value::Kind::negative_integer:
      return fail(invalid_value(v, name));
    // Also takes `1.0` and integers beyond 64 bits, which the parser records as floating.
    default:
      return fail(invalid_type(v, name));
  }
}

}  // namespace

Result<std::uint32_t> read_u32(const Value& v) {
  return read_unsigned<std::uint32_t>(v, "u32");
}

Result<std::uint64_t> read_u64(const Value& v) {
  return read_unsigned<std::uint64_t>(v, "u64");
}

Result<bool> read_bool(const Value& v) {
  if (v.kind() != Value::Kind::boolean) return fail(invalid_type(v, "a boolean"));
  return v.boolean();
}

Result<Ipv4> read_ipv4(const Value& v) {
  if (v.kind() != Value::Kind::string) return fail(invalid_type(v, "IPv4 address"));
  auto a = Ipv4::parse(v.text());
  if (!a) return fail(error_at(v, "invalid IPv4 address syntax"));
  return *a;
}

namespace {

std::string one_of(std::span<const std::string_view> names) {
  std::string s;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) s += ", ";
    s += '`';
    s += names[i];
    s += '`';
  }
  return s;
}

std::optional<std::size_t> index_of(std::span<const std::string_view> names,
                                    std::string_view name) {
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return i;
  return std::nullopt;
}

}  // namespace

Result<std::size_t> read_variant_name(const Value& v, std::span<const std::string_view> names) {
  if (v.kind() != Value::Kind::string) return fail(invalid_type(v, "variant identifier"));
  if (auto i = index_of(names, v.text())) return *i;
  // The name comes from the input, so excerpt() escapes and shortens it.
  return fail(
      error_at(v, "unknown variant `" + excerpt(v.text()) + "`, expected one of " + one_of(names)));
}

Result<std::size_t> read_unit_variant(const Value& v, std::string_view shape,
                                      std::span<const std::string_view> names) {
  if (v.kind() == Value::Kind::string) return read_variant_name(v, names);
  if (v.kind() == Value::Kind::object) {
    if (v.keys().size() != 1) return fail(invalid_value(v, "map with a single key"));
    // Index 0 exists in both lists because the size was just checked. An unknown name is reported
    // at the key, a non-null value at the value.
    const Value::Key k = v.keys()[0];
    auto i = index_of(names, k.name);
    if (!i) {
      return fail(Error("unknown variant `" + excerpt(k.name) + "`, expected one of " +
                        one_of(names) + where(k.position())));
    }
    const Value data = v.items()[0];
    if (!data.is_null()) return fail(invalid_type(data, "unit variant"));
    return *i;
  }
  return fail(invalid_type(v, shape));
}

}  // namespace corvane::json
