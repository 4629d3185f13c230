// A parsed JSON text: the strict front end of every JSON reader in the program.
//
//   Result<json::Value> v = json::parse(text);   // then json_read.h turns it into records
//
// Rules: RFC 8259, exactly one value, only space, tab, LF and CR after it, no byte-order mark,
// arrays and objects nested at most 127 levels. Object members keep their document order and
// repeated keys, so typed readers can refuse a repeated known key. Every value remembers where it
// ends (line and column), for error texts.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace corvane::json {

inline constexpr std::size_t kMaxDepth = 127;

struct Position {
  std::uint32_t line = 1;    // from 1
  std::uint32_t column = 0;  // bytes into the line, the last byte of the token included
};

// " at line L column C"
std::string where(Position p);

// A text that may come from a peer, as an error or a log line may show it: escaped like the body
// of a JSON string (control characters, DEL and U+0080..U+009F as \u00XX, so it can neither end
// a line nor steer a terminal) and cut after 64 bytes of the text with "…".
std::string excerpt(std::string_view text);

class Value {
 public:
  enum class Kind : std::uint8_t {
    null,
    boolean,
    unsigned_integer,  // 0 .. 2^64-1 without fraction or exponent
    negative_integer,  // below 0 (and -0), without fraction or exponent
    floating,          // fraction, exponent or out of the integer range; text() holds the token
    string,
    array,
    object,
  };

  struct Key {
    std::string name;
    Position position;
  };

  Kind kind() const { return kind_; }
  Position position() const { return position_; }
  bool is_null() const { return kind_ == Kind::null; }

  bool boolean() const { return boolean_; }
  std::uint64_t unsigned_integer() const { return unsigned_; }
  std::int64_t negative_integer() const { return negative_; }
  double floating() const { return floating_; }
  // The string's value, or the number's token for floating.
  const std::string& text() const { return text_; }

  // Array elements, or object member values (in document order, repeats included).
  std::span<const Value> items() const { return items_; }
  // Object member keys, parallel to items().
  std::span<const Key> keys() const { return keys_; }
  // The first member with this key; nullptr when none (or not an object).
  const Value* find(std::string_view key) const;

  // How the value shows in an error: "string \"x\"", "integer `5`", "map", "sequence", ...
  std::string describe() const;

 private:
  friend class Parser;
  Kind kind_ = Kind::null;
  Position position_;
  bool boolean_ = false;
  std::uint64_t unsigned_ = 0;
  std::int64_t negative_ = 0;
  double floating_ = 0;
  std::string text_;
  std::vector<Value> items_;
  std::vector<Key> keys_;
};

Result<Value> parse(std::string_view text);
inline Result<Value> parse(std::span<const std::uint8_t> bytes) {
  return parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace corvane::json
