// A parsed JSON text: the strict front end of every JSON reader in the program.
//
//   Result<json::Value> v = json::parse(text);   // then json_read.h turns it into records
//
// Rules: RFC 8259, exactly one value, only space, tab, LF and CR after it, no byte-order mark,
// arrays and objects nested at most 127 levels. Object members keep their document order and
// repeated keys, so typed readers can refuse a repeated known key. Every value tells where it
// ends (line and column), for error texts.
//
// Peers feed this parser, so its cost is bounded by the text: a parsed document keeps a copy of
// the text and one 8-byte node per value or key, reserved once, nothing per character (at most
// about 6.4 bytes per byte of text in all). Strings, numbers and positions are read from the text
// when asked for; a position costs a pass over the text before it, which only errors pay. A
// Value is a handle into its document: cheap to copy, it keeps the document alive, and it is
// immutable, so handles may be read from several threads.
#pragma once

#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace corvane::json {

inline constexpr std::size_t kMaxDepth = 127;
// Longer texts are refused: node offsets and sizes are 29-bit.
inline constexpr std::size_t kMaxTextBytes = (std::size_t{1} << 29) - 1;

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

struct Document;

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

  // An object member's key.
  class Key {
   public:
    std::string name;
    Position position() const;

   private:
    friend class Value;
    Key(std::string n, std::shared_ptr<const Document> doc, std::uint32_t end)
        : name(std::move(n)), doc_(std::move(doc)), end_(end) {}
    std::shared_ptr<const Document> doc_;
    std::uint32_t end_ = 0;
  };

  // The children of an array (elements) or object (member values, or keys): a forward range
  // with a size. operator[] walks from the front.
  template <class T>
  class Children {
   public:
    class iterator {
     public:
      using iterator_category = std::forward_iterator_tag;
      using value_type = T;
      using difference_type = std::ptrdiff_t;
      using pointer = void;
      using reference = T;
      iterator() = default;
      T operator*() const;
      iterator& operator++() {
        node_ = Value::next_member(*doc_, node_, object_);
        return *this;
      }
      iterator operator++(int) {
        iterator old = *this;
        ++*this;
        return old;
      }
      bool operator==(const iterator& o) const { return node_ == o.node_; }

     private:
      friend class Children;
      iterator(std::shared_ptr<const Document> doc, std::uint32_t node, bool object)
          : doc_(std::move(doc)), node_(node), object_(object) {}
      std::shared_ptr<const Document> doc_;
      std::uint32_t node_ = 0;  // an object member's key node, or an array element's node
      bool object_ = false;
    };

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    iterator begin() const { return iterator(doc_, first_, object_); }
    iterator end() const { return iterator(doc_, end_, object_); }
    T operator[](std::size_t i) const {
      iterator it = begin();
      while (i-- > 0) ++it;
      return *it;
    }

   private:
    friend class Value;
    Children() = default;
    Children(std::shared_ptr<const Document> doc, std::uint32_t first, std::uint32_t end,
             std::size_t size, bool object)
        : doc_(std::move(doc)), first_(first), end_(end), size_(size), object_(object) {}
    std::shared_ptr<const Document> doc_;
    std::uint32_t first_ = 0, end_ = 0;
    std::size_t size_ = 0;
    bool object_ = false;
  };

  Value() = default;  // null

  Kind kind() const;
  Position position() const;
  bool is_null() const { return kind() == Kind::null; }

  bool boolean() const;
  std::uint64_t unsigned_integer() const;
  std::int64_t negative_integer() const;
  double floating() const;
  // The string's value, or the number's token for floating.
  std::string text() const;

  // Array elements, or object member values (in document order, repeats included).
  Children<Value> items() const;
  // Object member keys, parallel to items().
  Children<Key> keys() const;
  // The first member with this key; none when none (or not an object).
  std::optional<Value> find(std::string_view key) const;

  // How the value shows in an error: "string \"x\"", "integer `5`", "map", "sequence", ...
  std::string describe() const;

 private:
  friend Result<Value> parse(std::string_view text);
  Value(std::shared_ptr<const Document> doc, std::uint32_t node)
      : doc_(std::move(doc)), node_(node) {}

  // The first node of the member or element after the one at `node`.
  static std::uint32_t next_member(const Document& doc, std::uint32_t node, bool object);
  static Key key_at(const std::shared_ptr<const Document>& doc, std::uint32_t node);

  std::shared_ptr<const Document> doc_;  // none: null
  std::uint32_t node_ = 0;
};

template <>
inline Value Value::Children<Value>::iterator::operator*() const {
  return Value(doc_, object_ ? node_ + 1 : node_);
}
template <>
inline Value::Key Value::Children<Value::Key>::iterator::operator*() const {
  return Value::key_at(doc_, node_);
}

Result<Value> parse(std::string_view text);
inline Result<Value> parse(std::span<const std::uint8_t> bytes) {
  return parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace corvane::json
