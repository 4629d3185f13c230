#include "base/json_value.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>

#include "base/json_writer.h"
#include "base/utf8.h"

namespace corvane::json {

std::string where(Position p) {
  return " at line " + std::to_string(p.line) + " column " + std::to_string(p.column);
}

namespace {

const char* short_escape(char32_t c) {
  switch (c) {
    case '\b':
      return "\\b";
    case '\f':
      return "\\f";
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    default:
      return nullptr;
  }
}

}  // namespace

std::string excerpt(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  constexpr std::size_t kShown = 64;
  std::size_t end = text.size();
  if (end > kShown) {
    end = kShown;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  }
  std::string out;
  out.reserve(end + 8);
  for (std::size_t p = 0; p < end;) {
    const std::size_t begin = p;
    const char32_t c = utf8::next(text.substr(0, end), p);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (const char* e = short_escape(c)) {
      out += e;
    } else if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else if (c == utf8::kReplacement && p - begin != 3) {
      utf8::append(out, c);  // malformed input: keep the output well-formed
    } else {
      out.append(text.data() + begin, p - begin);
    }
  }
  if (end < text.size()) out += "\u2026";
  return out;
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
      return "string \"" + excerpt(text_) + "\"";
    case Kind::array:
      return "sequence";
    case Kind::object:
      return "map";
  }
  return "value";
}

namespace {

// Bytes that a string holds as they are: printable ASCII except the quote and the backslash.
constexpr std::array<bool, 256> kPlain = [] {
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x80; ++c) t[c] = c != '"' && c != '\\';
  return t;
}();

}  // namespace

// A strict recursive-descent parser. Nesting is capped at kMaxDepth, so the recursion is bounded.
// Raw line ends can only occur in white space (strings refuse control characters), so lines are
// counted while skipping it.
class Parser {
 public:
  explicit Parser(std::string_view text) : t_(text) {}

  Result<Value> run() {
    Value root;
    skip_white_space();
    if (!value(root, 0)) return fail(std::move(*error_));
    skip_white_space();
    if (i_ != t_.size()) return fail(error_text("trailing characters", i_));
    return root;
  }

 private:
  // Where a value ends: the column of its last byte.
  Position end_at(std::size_t offset) const {
    return Position{line_, static_cast<std::uint32_t>(offset - line_start_)};
  }
  // Where an error is: the column of the offending byte, or of the last byte at the end.
  Error error_text(std::string_view what, std::size_t offset) const {
    const std::size_t column = offset < t_.size() ? offset + 1 : t_.size();
    return Error(std::string(what) +
                 where(Position{line_, static_cast<std::uint32_t>(column - line_start_)}));
  }
  bool error(std::string_view what, std::size_t offset) {
    error_ = error_text(what, offset);
    return false;
  }

  void skip_white_space() {
    while (i_ < t_.size()) {
      const char c = t_[i_];
      if (c == ' ' || c == '\t' || c == '\r') {
        ++i_;
      } else if (c == '\n') {
        ++i_;
        ++line_;
        line_start_ = i_;
      } else {
        break;
      }
    }
  }

  bool literal(std::string_view word) {
    if (t_.substr(i_, word.size()) != word) return error("expected value", i_);
    i_ += word.size();
    return true;
  }

  bool value(Value& v, std::size_t depth) {
    if (i_ >= t_.size()) return error("EOF while parsing a value", i_);
    switch (t_[i_]) {
      case 'n':
        if (!literal("null")) return false;
        v.kind_ = Value::Kind::null;
        break;
      case 't':
        if (!literal("true")) return false;
        v.kind_ = Value::Kind::boolean;
        v.boolean_ = true;
        break;
      case 'f':
        if (!literal("false")) return false;
        v.kind_ = Value::Kind::boolean;
        break;
      case '"':
        v.kind_ = Value::Kind::string;
        if (!string(v.text_)) return false;
        break;
      case '[':
        return array(v, depth + 1);
      case '{':
        return object(v, depth + 1);
      default:
        if (t_[i_] == '-' || (t_[i_] >= '0' && t_[i_] <= '9')) return number(v);
        return error("expected value", i_);
    }
    v.position_ = end_at(i_);
    return true;
  }

  static bool digit(char c) { return c >= '0' && c <= '9'; }
  bool digit_at(std::size_t k) const { return k < t_.size() && digit(t_[k]); }

  bool number(Value& v) {
    const std::size_t start = i_;
    const bool negative = t_[i_] == '-';
    if (negative) ++i_;
    if (!digit_at(i_)) return error("invalid number", i_);
    if (t_[i_] == '0') {
      ++i_;
      if (digit_at(i_)) return error("invalid number", i_);  // no leading zeros
    } else {
      while (digit_at(i_)) ++i_;
    }
    const std::size_t int_end = i_;
    bool integer = true;
    if (i_ < t_.size() && t_[i_] == '.') {
      ++i_;
      if (!digit_at(i_)) return error("invalid number", i_);
      while (digit_at(i_)) ++i_;
      integer = false;
    }
    if (i_ < t_.size() && (t_[i_] == 'e' || t_[i_] == 'E')) {
      ++i_;
      if (i_ < t_.size() && (t_[i_] == '+' || t_[i_] == '-')) ++i_;
      if (!digit_at(i_)) return error("invalid number", i_);
      while (digit_at(i_)) ++i_;
      integer = false;
    }
    v.position_ = end_at(i_);
    if (integer) {
      std::uint64_t magnitude = 0;
      bool overflow = false;
      for (std::size_t k = start + (negative ? 1 : 0); k < int_end; ++k) {
        const unsigned d = unsigned(t_[k] - '0');
        if (magnitude > (UINT64_MAX - d) / 10) {
          overflow = true;
          break;
        }
        magnitude = magnitude * 10 + d;
      }
      if (!overflow && !negative) {
        v.kind_ = Value::Kind::unsigned_integer;
        v.unsigned_ = magnitude;
        return true;
      }
      if (!overflow && magnitude <= std::uint64_t(INT64_MAX) + 1) {
        v.kind_ = Value::Kind::negative_integer;
        v.negative_ = magnitude == std::uint64_t(INT64_MAX) + 1
                          ? INT64_MIN
                          : -static_cast<std::int64_t>(magnitude);
        return true;
      }
    }
    // Fractions, exponents and integers beyond 64 bits: kept as a double and its token.
    v.kind_ = Value::Kind::floating;
    v.text_.assign(t_.substr(start, i_ - start));
    const auto r = std::from_chars(t_.data() + start, t_.data() + i_, v.floating_);
    if (r.ec == std::errc::result_out_of_range) {
      v.floating_ = negative ? -std::numeric_limits<double>::infinity()
                             : std::numeric_limits<double>::infinity();
    }
    return true;
  }

  int hex4(std::size_t k) const {
    if (t_.size() - k < 4) return -1;
    int n = 0;
    for (std::size_t j = k; j < k + 4; ++j) {
      const char c = t_[j];
      int d;
      if (c >= '0' && c <= '9') {
        d = c - '0';
      } else if (c >= 'a' && c <= 'f') {
        d = c - 'a' + 10;
      } else if (c >= 'A' && c <= 'F') {
        d = c - 'A' + 10;
      } else {
        return -1;
      }
      n = n << 4 | d;
    }
    return n;
  }

  bool escape(std::string& out) {
    ++i_;  // the backslash
    if (i_ >= t_.size()) return error("EOF while parsing a string", i_);
    const char c = t_[i_++];
    switch (c) {
      case '"':
        out += '"';
        return true;
      case '\\':
        out += '\\';
        return true;
      case '/':
        out += '/';
        return true;
      case 'b':
        out += '\b';
        return true;
      case 'f':
        out += '\f';
        return true;
      case 'n':
        out += '\n';
        return true;
      case 'r':
        out += '\r';
        return true;
      case 't':
        out += '\t';
        return true;
      case 'u':
        break;
      default:
        return error("invalid escape", i_ - 1);
    }
    int cp = hex4(i_);
    if (cp < 0) return error("invalid escape", i_);
    i_ += 4;
    if (cp >= 0xDC00 && cp <= 0xDFFF) return error("lone trailing surrogate in hex escape", i_ - 1);
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (t_.substr(i_, 2) != "\\u") return error("lone leading surrogate in hex escape", i_ - 1);
      const int low = hex4(i_ + 2);
      if (low < 0) return error("invalid escape", i_ + 2);
      if (low < 0xDC00 || low > 0xDFFF)
        return error("lone leading surrogate in hex escape", i_ + 5);
      i_ += 6;
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    utf8::append(out, static_cast<char32_t>(cp));
    return true;
  }

  bool string(std::string& out) {
    ++i_;  // the opening quote
    while (true) {
      // Copy runs of plain ASCII at once: names, ids and addresses are nothing else.
      const std::size_t run = i_;
      while (i_ < t_.size() && kPlain[static_cast<unsigned char>(t_[i_])]) ++i_;
      out.append(t_.data() + run, i_ - run);
      if (i_ >= t_.size()) return error("EOF while parsing a string", i_);
      const unsigned char c = static_cast<unsigned char>(t_[i_]);
      if (c == '"') {
        ++i_;
        return true;
      }
      if (c == '\\') {
        if (!escape(out)) return false;
      } else if (c < 0x20) {
        return error("control character (\\u0000-\\u001F) found while parsing a string", i_);
      } else {
        const std::size_t begin = i_;
        // utf8::next answers U+FFFD and one byte for a malformed sequence; a real U+FFFD is 3.
        if (utf8::next(t_, i_) == utf8::kReplacement && i_ - begin != 3) {
          return error("invalid UTF-8 in string", begin);
        }
        out.append(t_.data() + begin, i_ - begin);
      }
    }
  }

  bool array(Value& v, std::size_t depth) {
    if (depth > kMaxDepth) return error("recursion limit exceeded", i_);
    v.kind_ = Value::Kind::array;
    ++i_;
    skip_white_space();
    if (i_ < t_.size() && t_[i_] == ']') {
      ++i_;
      v.position_ = end_at(i_);
      return true;
    }
    v.items_.reserve(4);
    while (true) {
      if (!value(v.items_.emplace_back(), depth)) return false;
      skip_white_space();
      if (i_ >= t_.size()) return error("EOF while parsing a list", i_);
      if (t_[i_] == ',') {
        ++i_;
        skip_white_space();
        if (i_ < t_.size() && t_[i_] == ']') return error("trailing comma", i_);
        continue;
      }
      if (t_[i_] == ']') {
        ++i_;
        v.position_ = end_at(i_);
        return true;
      }
      return error("expected `,` or `]`", i_);
    }
  }

  bool object(Value& v, std::size_t depth) {
    if (depth > kMaxDepth) return error("recursion limit exceeded", i_);
    v.kind_ = Value::Kind::object;
    ++i_;
    skip_white_space();
    if (i_ < t_.size() && t_[i_] == '}') {
      ++i_;
      v.position_ = end_at(i_);
      return true;
    }
    // Records have a handful of fields: one allocation instead of repeated regrowth.
    v.keys_.reserve(8);
    v.items_.reserve(8);
    while (true) {
      if (i_ >= t_.size()) return error("EOF while parsing an object", i_);
      if (t_[i_] != '"') return error("key must be a string", i_);
      Value::Key& key = v.keys_.emplace_back();
      if (!string(key.name)) return false;
      key.position = end_at(i_);
      skip_white_space();
      if (i_ >= t_.size()) return error("EOF while parsing an object", i_);
      if (t_[i_] != ':') return error("expected `:`", i_);
      ++i_;
      skip_white_space();
      if (!value(v.items_.emplace_back(), depth)) return false;
      skip_white_space();
      if (i_ >= t_.size()) return error("EOF while parsing an object", i_);
      if (t_[i_] == ',') {
        ++i_;
        skip_white_space();
        if (i_ < t_.size() && t_[i_] == '}') return error("trailing comma", i_);
        continue;
      }
      if (t_[i_] == '}') {
        ++i_;
        v.position_ = end_at(i_);
        // A text of many tiny objects (a peer controls it) must not keep the room reserved above.
        if (v.items_.size() * 2 < v.items_.capacity()) {
          v.items_.shrink_to_fit();
          v.keys_.shrink_to_fit();
        }
        return true;
      }
      return error("expected `,` or `}`", i_);
    }
  }

  std::string_view t_;
  std::size_t i_ = 0;
  std::uint32_t line_ = 1;
  std::size_t line_start_ = 0;
  std::optional<Error> error_;
};

Result<Value> parse(std::string_view text) {
  return Parser(text).run();
}

}  // namespace corvane::json
