#include "base/json_value.h"

#include <nlohmann/json.hpp>

#include <iterator>

namespace corvane::json {

std::string where(Position p) {
  return " at line " + std::to_string(p.line) + " column " + std::to_string(p.column);
}

const Value* Value::find(std::string_view key) const {
  for (std::size_t i = 0; i < keys_.size(); ++i)
    if (keys_[i].name == key) return &items_[i];
  return nullptr;
}

std::string Value::describe() const {
  switch (kind_) {
    case Kind::null:
      return "null";
    case Kind::boolean:
      return boolean_ ? "boolean `true`" : "boolean `false`";
    case Kind::unsigned_integer:
      return "integer `" + std::to_string(unsigned_) + "`";
    case Kind::negative_integer:
      return "integer `" + std::to_string(negative_) + "`";
    case Kind::floating:
      return "floating point `" + text_ + "`";
    case Kind::string:
      return "string \"" + text_ + "\"";
    case Kind::array:
      return "sequence";
    case Kind::object:
      return "map";
  }
  return "value";
}

namespace {

// A char iterator that publishes how far the lexer has read, so that every SAX event can be
// given the position of the token it ends. nlohmann's SAX interface reports no positions itself.
class CountingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CountingIterator() = default;
  CountingIterator(const char* p, const char** cursor) : p_(p), cursor_(cursor) {}
  reference operator*() const { return *p_; }
  CountingIterator& operator++() {
    ++p_;
    if (cursor_) *cursor_ = p_;
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator old = *this;
    ++*this;
    return old;
  }
  bool operator==(const CountingIterator& o) const { return p_ == o.p_; }

 private:
  const char* p_ = nullptr;
  const char** cursor_ = nullptr;
};

}  // namespace

// Builds the tree from SAX events, counts nesting and maps byte offsets to lines and columns.
class TreeBuilder {
 public:
  using json_t = nlohmann::json;
  using number_integer_t = json_t::number_integer_t;
  using number_unsigned_t = json_t::number_unsigned_t;
  using number_float_t = json_t::number_float_t;
  using string_t = json_t::string_t;
  using binary_t = json_t::binary_t;

  explicit TreeBuilder(std::string_view text) : text_(text), cursor_(text.data()) {}

  const char** cursor() { return &cursor_; }

  bool null() { return scalar(Value::Kind::null); }
  bool boolean(bool b) {
    Value& v = add(Value::Kind::boolean);
    v.boolean_ = b;
    return true;
  }
  bool number_integer(number_integer_t n) {
    Value& v = add(Value::Kind::negative_integer, true);
    v.negative_ = n;
    return true;
  }
  bool number_unsigned(number_unsigned_t n) {
    Value& v = add(Value::Kind::unsigned_integer, true);
    v.unsigned_ = n;
    return true;
  }
  bool number_float(number_float_t d, const string_t& token) {
    Value& v = add(Value::Kind::floating, true);
    v.floating_ = d;
    v.text_ = token;
    return true;
  }
  bool string(string_t& s) {
    Value& v = add(Value::Kind::string);
    v.text_ = std::move(s);
    return true;
  }
  bool binary(binary_t&) { return false; }  // never produced by the text parser
  bool start_object(std::size_t) { return open(Value::Kind::object); }
  bool start_array(std::size_t) { return open(Value::Kind::array); }
  bool key(string_t& k) {
    Value& obj = *stack_.back();
    obj.keys_.push_back(Value::Key{std::move(k), here()});
    return true;
  }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool parse_error(std::size_t offset, const std::string&, const nlohmann::detail::exception& ex) {
    const Position p = position_of(offset);
    if (done_) {
      error_ = Error("trailing characters" + where(p));
      return false;
    }
    // nlohmann's text is "[json.exception.parse_error.101] parse error at line L, column C:
    // <what>"; keep <what> and give the position in our own form.
    std::string what = ex.what();
    if (auto colon = what.find(": "); colon != std::string::npos) what = what.substr(colon + 2);
    error_ = Error(what + where(p));
    return false;
  }

  Result<Value> finish(bool ok) {
    if (!ok) {
      if (!error_) error_ = Error("JSON reader stopped" + where(here()));
      return fail(std::move(*error_));
    }
    return std::move(root_);
  }

 private:
  // Byte offset to line and column; offsets only grow during a parse, so the scan is linear.
  Position position_of(std::size_t offset) {
    if (offset > text_.size()) offset = text_.size();
    if (offset < scanned_) {  // a parse error may point back at the current token
      Position p{1, 0};
      std::size_t line_start = 0;
      for (std::size_t i = 0; i < offset; ++i)
        if (text_[i] == '\n') ++p.line, line_start = i + 1;
      p.column = static_cast<std::uint32_t>(offset - line_start);
      return p;
    }
    for (; scanned_ < offset; ++scanned_)
      if (text_[scanned_] == '\n') ++line_, line_start_ = scanned_ + 1;
    return Position{line_, static_cast<std::uint32_t>(offset - line_start_)};
  }

  Position here(bool number = false) {
    std::size_t offset = static_cast<std::size_t>(cursor_ - text_.data());
    // The lexer reads one byte past a number to see where it ends (unless the text ends there).
    if (number && offset > 0) {
      const char last = text_[offset - 1];
      if (last < '0' || last > '9') --offset;
    }
    return position_of(offset);
  }

  Value& add(Value::Kind kind, bool number = false) {
    Value* v;
    if (stack_.empty()) {
      v = &root_;
      done_ = true;
    } else {
      v = &stack_.back()->items_.emplace_back();
    }
    v->kind_ = kind;
    v->position_ = here(number);
    return *v;
  }
  bool scalar(Value::Kind kind) {
    add(kind);
    return true;
  }
  bool open(Value::Kind kind) {
    if (stack_.size() >= kMaxDepth) {
      error_ = Error("recursion limit exceeded" + where(here()));
      return false;
    }
    Value& v = add(kind);
    done_ = false;
    stack_.push_back(&v);
    return true;
  }
  bool close() {
    stack_.back()->position_ = here();
    stack_.pop_back();
    done_ = stack_.empty();
    return true;
  }

  std::string_view text_;
  const char* cursor_;
  std::size_t scanned_ = 0;
  std::uint32_t line_ = 1;
  std::size_t line_start_ = 0;
  Value root_;
  // Open containers, innermost last. Each lives in its parent's items_, which does not grow
  // while the child is open, so the pointers stay valid.
  std::vector<Value*> stack_;
  bool done_ = false;  // a complete top-level value has been read
  std::optional<Error> error_;
};

Result<Value> parse(std::string_view text) {
  // nlohmann skips a leading byte-order mark; RFC 8259 parsers may refuse it, and we do.
  if (text.starts_with("\xEF\xBB\xBF")) return fail("expected value" + where(Position{1, 1}));
  TreeBuilder builder(text);
  CountingIterator first(text.data(), builder.cursor());
  CountingIterator last(text.data() + text.size(), nullptr);
  const bool ok = nlohmann::json::sax_parse(first, last, &builder,
                                            nlohmann::json::input_format_t::json, true, false);
  return builder.finish(ok);
}

}  // namespace corvane::json
