#include "base/json_value.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "base/utf8.h"

namespace corvane::json {

// One value, in document order (an array's or object's node comes before its children's).
//   start: offset of the value's first byte.
//   info:  kind in the top 3 bits; below it the token's length (numbers), the bytes between the
//          quotes (strings), the truth (booleans), or the number of nodes of the whole value,
//          its own included (arrays and objects).
// An object's members are a key node (a string) followed by the value's nodes. Counts of
// children and the ends of arrays and objects are found by walking when asked for.
struct Node {
  std::uint32_t start = 0;
  std::uint32_t info = 0;
};

struct Document {
  std::string text;
  std::vector<Node> nodes;  // reserved once from an upper bound, never regrown
};

namespace {

constexpr unsigned kKindShift = 29;
constexpr std::uint32_t kPayloadMask = (std::uint32_t{1} << kKindShift) - 1;

Value::Kind kind_of(const Node& n) {
  return static_cast<Value::Kind>(n.info >> kKindShift);
}
std::uint32_t payload_of(const Node& n) {
  return n.info & kPayloadMask;
}
bool is_container(Value::Kind k) {
  return k == Value::Kind::array || k == Value::Kind::object;
}

Position position_at(std::string_view text, std::uint32_t end) {
  Position p;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < end; ++i) {
    if (text[i] == '\n') {
      ++p.line;
      line_start = i + 1;
    }
  }
  p.column = static_cast<std::uint32_t>(end - line_start);
  return p;
}

std::uint32_t value_end(const Document& d, std::uint32_t node);

std::uint32_t skip_white_space(std::string_view t, std::uint32_t i) {
  while (i < t.size() && (t[i] == ' ' || t[i] == '\t' || t[i] == '\r' || t[i] == '\n')) ++i;
  return i;
}

// The first node after the value at `node`.
std::uint32_t after(const Document& d, std::uint32_t node) {
  const Node& n = d.nodes[node];
  return is_container(kind_of(n)) ? node + payload_of(n) : node + 1;
}

// Just past the closing bracket: past the last child's end and the white space after it.
std::uint32_t container_end(const Document& d, std::uint32_t node) {
  const Node& n = d.nodes[node];
  const std::uint32_t end = node + payload_of(n);
  std::uint32_t last_end = n.start + 1;
  const bool object = kind_of(n) == Value::Kind::object;
  for (std::uint32_t c = node + 1; c < end; c = after(d, c)) {
    if (object) ++c;  // past the key
    if (after(d, c) >= end) last_end = value_end(d, c);
  }
  return skip_white_space(d.text, last_end) + 1;
}

// Where the value at `node` ends: the offset just past its last byte.
std::uint32_t value_end(const Document& d, std::uint32_t node) {
  const Node& n = d.nodes[node];
  switch (kind_of(n)) {
    case Value::Kind::null:
      return n.start + 4;
    case Value::Kind::boolean:
      return n.start + (payload_of(n) ? 4 : 5);
    case Value::Kind::string:
      return n.start + payload_of(n) + 2;
    case Value::Kind::array:
    case Value::Kind::object:
      return container_end(d, node);
    default:
      return n.start + payload_of(n);
  }
}

std::string_view raw_string(const Document& d, const Node& n) {
  return std::string_view(d.text).substr(n.start + 1, payload_of(n));
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

int hex4(std::string_view t, std::size_t k) {
  if (t.size() < k || t.size() - k < 4) return -1;
  int n = 0;
  for (std::size_t j = k; j < k + 4; ++j) {
    const int d = hex_digit(t[j]);
    if (d < 0) return -1;
    n = n << 4 | d;
  }
  return n;
}

// The value of a string body that the parser has checked.
std::string decode(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size();) {
    const std::size_t slash = raw.find('\\', i);
    if (slash == std::string_view::npos) {
      out.append(raw.substr(i));
      break;
    }
    out.append(raw.substr(i, slash - i));
    const char c = raw[slash + 1];
    i = slash + 2;
    switch (c) {
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'u': {
        int cp = hex4(raw, i);
        i += 4;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          cp = 0x10000 + ((cp - 0xD800) << 10) + (hex4(raw, i + 2) - 0xDC00);
          i += 6;
        }
        utf8::append(out, static_cast<char32_t>(cp));
        break;
      }
      default:  // '"', '\\', '/'
        out += c;
        break;
    }
  }
  return out;
}

std::string_view token(const Document& d, const Node& n) {
  return std::string_view(d.text).substr(n.start, payload_of(n));
}

// The magnitude of an integer token the parser has found to fit.
std::uint64_t magnitude(std::string_view t) {
  std::uint64_t m = 0;
  for (char c : t)
    if (c != '-') m = m * 10 + unsigned(c - '0');
  return m;
}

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

// Bytes that a string holds as they are: printable ASCII except the quote and the backslash.
constexpr std::array<bool, 256> kPlain = [] {
  std::array<bool, 256> t{};
  // Bytes from 0x80 up stay false, which sends them through UTF-8 validation in string().
  for (int c = 0x20; c < 0x80; ++c) t[c] = c != '"' && c != '\\';
  return t;
}();

}  // namespace

std::string where(Position p) {
  return " at line " + std::to_string(p.line) + " column " + std::to_string(p.column);
}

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

Position Value::Key::position() const {
  return position_at(doc_->text, end_);
}

Value::Kind Value::kind() const {
  return doc_ ? kind_of(doc_->nodes[node_]) : Kind::null;
}

Position Value::position() const {
  if (!doc_) return Position{};
  return position_at(doc_->text, value_end(*doc_, node_));
}

bool Value::boolean() const {
  return kind() == Kind::boolean && payload_of(doc_->nodes[node_]) != 0;
}

std::uint64_t Value::unsigned_integer() const {
  if (kind() != Kind::unsigned_integer) return 0;
  return magnitude(token(*doc_, doc_->nodes[node_]));
}

std::int64_t Value::negative_integer() const {
  if (kind() != Kind::negative_integer) return 0;
  const std::uint64_t m = magnitude(token(*doc_, doc_->nodes[node_]));
  return m == std::uint64_t(INT64_MAX) + 1 ? INT64_MIN : -static_cast<std::int64_t>(m);
}

double Value::floating() const {
  if (kind() != Kind::floating) return 0;
  const std::string_view t = token(*doc_, doc_->nodes[node_]);
  double d = 0;
  const auto r = std::from_chars(t.data(), t.data() + t.size(), d);
  if (r.ec == std::errc::result_out_of_range) {
    d = t[0] == '-' ? -std::numeric_limits<double>::infinity()
                    : std::numeric_limits<double>::infinity();
  }
  return d;
}

std::string Value::text() const {
  switch (kind()) {
    case Kind::string:
      return decode(raw_string(*doc_, doc_->nodes[node_]));
    case Kind::floating:
      return std::string(token(*doc_, doc_->nodes[node_]));
    default:
      return {};
  }
}

namespace {

std::size_t count_children(const Document& d, std::uint32_t node, bool object) {
  const std::uint32_t end = node + payload_of(d.nodes[node]);
  std::size_t count = 0;
  for (std::uint32_t c = node + 1; c < end; c = after(d, object ? c + 1 : c)) ++count;
  return count;
}

}  // namespace

Value::Children<Value> Value::items() const {
  const Kind k = kind();
  if (!is_container(k)) return {};
  const bool object = k == Kind::object;
  return Children<Value>(doc_, node_ + 1, node_ + payload_of(doc_->nodes[node_]),
                         count_children(*doc_, node_, object), object);
}

Value::Children<Value::Key> Value::keys() const {
  if (kind() != Kind::object) return {};
  return Children<Key>(doc_, node_ + 1, node_ + payload_of(doc_->nodes[node_]),
                       count_children(*doc_, node_, true), true);
}

std::optional<Value> Value::find(std::string_view key) const {
  if (kind() != Kind::object) return std::nullopt;
  const std::uint32_t end = node_ + payload_of(doc_->nodes[node_]);
  for (std::uint32_t n = node_ + 1; n < end; n = next_member(*doc_, n, true)) {
    const std::string_view raw = raw_string(*doc_, doc_->nodes[n]);
    if (raw.find('\\') == std::string_view::npos ? raw == key : decode(raw) == key)
      return Value(doc_, n + 1);
  }
  return std::nullopt;
}

std::uint32_t Value::next_member(const Document& doc, std::uint32_t node, bool object) {
  return after(doc, object ? node + 1 : node);  // past the key first
}

Value::Key Value::key_at(const std::shared_ptr<const Document>& doc, std::uint32_t node) {
  return Key(decode(raw_string(*doc, doc->nodes[node])), doc, value_end(*doc, node));
}

std::string Value::describe() const {
  switch (kind()) {
    case Kind::null:
      return "null";
    case Kind::boolean:
      return boolean() ? "boolean `true`" : "boolean `false`";
    case Kind::unsigned_integer:
      return "integer `" + std::to_string(unsigned_integer()) + "`";
    case Kind::negative_integer:
      return "integer `" + std::to_string(negative_integer()) + "`";
    case Kind::floating:
      return "floating point `" + text() + "`";
    case Kind::string:
      // Escaped and shortened: the text may come from a peer and must not break or flood a log.
      return "string \"" + excerpt(text()) + "\"";
    case Kind::array:
      return "sequence";
    case Kind::object:
      return "map";
  }
  return "value";
}

// A strict recursive-descent parser that checks the text and records its nodes; it copies no
// string or number. Nesting is capped at kMaxDepth, so the recursion is bounded. Raw line ends
// can only occur in white space (strings refuse control characters), so lines are counted while
// skipping it.
class Parser {
 public:
  Parser(std::string_view text, Document& doc) : t_(text), doc_(doc) {}

  Result<void> run() {
    skip_white_space();
    if (!value(0)) return fail(std::move(*error_));
    skip_white_space();
    if (i_ != t_.size()) return fail(error_text("trailing characters", i_));
    return {};
  }

 private:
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

  void push(std::size_t start, Value::Kind kind, std::size_t payload) {
    doc_.nodes.push_back(
        Node{static_cast<std::uint32_t>(start),
             std::uint32_t(kind) << kKindShift | static_cast<std::uint32_t>(payload)});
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
    // substr stops at the end of the text, so a cut-off word such as "tru" fails the comparison
    // without reading past the end.
    if (t_.substr(i_, word.size()) != word) return error("expected value", i_);
    i_ += word.size();
    return true;
  }

  bool value(std::size_t depth) {
    if (i_ >= t_.size()) return error("EOF while parsing a value", i_);
    const std::size_t start = i_;
    switch (t_[i_]) {
      case 'n':
        if (!literal("null")) return false;
        push(start, Value::Kind::null, 0);
        return true;
      case 't':
        if (!literal("true")) return false;
        push(start, Value::Kind::boolean, 1);
        return true;
      case 'f':
        if (!literal("false")) return false;
        push(start, Value::Kind::boolean, 0);
        return true;
      case '"':
        return string();
      case '[':
        return array(depth + 1);
      case '{':
        return object(depth + 1);
      default:
        if (t_[i_] == '-' || (t_[i_] >= '0' && t_[i_] <= '9')) return number();
        return error("expected value", i_);
    }
  }

  static bool digit(char c) { return c >= '0' && c <= '9'; }
  bool digit_at(std::size_t k) const { return k < t_.size() && digit(t_[k]); }

  bool number() {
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
    Value::Kind kind = Value::Kind::floating;
    const std::size_t digits = int_end - start - (negative ? 1 : 0);
    if (integer && digits < 19) {
      kind = negative ? Value::Kind::negative_integer : Value::Kind::unsigned_integer;
    } else if (integer) {
      std::uint64_t m = 0;
      bool overflow = false;
      for (std::size_t k = start + (negative ? 1 : 0); k < int_end && !overflow; ++k) {
        const unsigned d = unsigned(t_[k] - '0');
        overflow = m > (UINT64_MAX - d) / 10;
        m = m * 10 + d;
      }
      // Integers beyond 64 bits (or below -2^63) count as floating, like fractions.
      if (!overflow && !negative) {
        kind = Value::Kind::unsigned_integer;
      } else if (!overflow && m <= std::uint64_t(INT64_MAX) + 1) {
        kind = Value::Kind::negative_integer;
      }
    }
    push(start, kind, i_ - start);
    return true;
  }

  bool escape() {
    ++i_;  // the backslash
    if (i_ >= t_.size()) return error("EOF while parsing a string", i_);
    const char c = t_[i_++];
    switch (c) {
      case '"':
      case '\\':
      case '/':
      case 'b':
      case 'f':
      case 'n':
      case 'r':
      case 't':
        return true;
      case 'u':
        break;
      default:
        return error("invalid escape", i_ - 1);
    }
    const int cp = hex4(t_, i_);
    if (cp < 0) return error("invalid escape", i_);
    i_ += 4;
    if (cp >= 0xDC00 && cp <= 0xDFFF) return error("lone trailing surrogate in hex escape", i_ - 1);
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (t_.substr(i_, 2) != "\\u") return error("lone leading surrogate in hex escape", i_ - 1);
      const int low = hex4(t_, i_ + 2);
      if (low < 0) return error("invalid escape", i_ + 2);
      if (low < 0xDC00 || low > 0xDFFF)
        return error("lone leading surrogate in hex escape", i_ + 5);
      i_ += 6;
    }
    return true;
  }

  // Checks a string and records it; its value is decoded only when asked for.
  bool string() {
    const std::size_t start = i_;
    ++i_;  // the opening quote
    while (true) {
      while (i_ < t_.size() && kPlain[static_cast<unsigned char>(t_[i_])]) ++i_;
      if (i_ >= t_.size()) return error("EOF while parsing a string", i_);
      const unsigned char c = static_cast<unsigned char>(t_[i_]);
      if (c == '"') {
        ++i_;
        push(start, Value::Kind::string, i_ - start - 2);
        return true;
      }
      if (c == '\\') {
        if (!escape()) return false;
      } else if (c < 0x20) {
        return error("control character (\\u0000-\\u001F) found while parsing a string", i_);
      } else {
        const std::size_t begin = i_;
        // utf8::next answers U+FFFD and one byte for a malformed sequence; a real U+FFFD is 3.
        if (utf8::next(t_, i_) == utf8::kReplacement && i_ - begin != 3) {
          return error("invalid UTF-8 in string", begin);
        }
      }
    }
  }

  // Records an array's or object's node; close() gives it its size.
  std::size_t open(Value::Kind kind) {
    const std::size_t at = doc_.nodes.size();
    push(i_, kind, 0);
    ++i_;
    skip_white_space();
    return at;
  }
  bool close(std::size_t at) {
    ++i_;
    doc_.nodes[at].info |= static_cast<std::uint32_t>(doc_.nodes.size() - at);
    return true;
  }

  bool array(std::size_t depth) {
    if (depth > kMaxDepth) return error("recursion limit exceeded", i_);
    const std::size_t at = open(Value::Kind::array);
    if (i_ < t_.size() && t_[i_] == ']') return close(at);
    while (true) {
      if (!value(depth)) return false;
      skip_white_space();
      if (i_ >= t_.size()) return error("EOF while parsing a list", i_);
      if (t_[i_] == ',') {
        ++i_;
        skip_white_space();
        if (i_ < t_.size() && t_[i_] == ']') return error("trailing comma", i_);
        continue;
      }
      if (t_[i_] == ']') return close(at);
      return error("expected `,` or `]`", i_);
    }
  }

  bool object(std::size_t depth) {
    if (depth > kMaxDepth) return error("recursion limit exceeded", i_);
    const std::size_t at = open(Value::Kind::object);
    if (i_ < t_.size() && t_[i_] == '}') return close(at);
    while (true) {
      if (i_ >= t_.size()) return error("EOF while parsing an object", i_);
      if (t_[i_] != '"') return error("key must be a string", i_);
      if (!string()) return false;
      skip_white_space();
      if (i_ >= t_.size()) return error("EOF while parsing an object", i_);
      if (t_[i_] != ':') return error("expected `:`", i_);
      ++i_;
      skip_white_space();
      if (!value(depth)) return false;
      skip_white_space();
      if (i_ >= t_.size()) return error("EOF while parsing an object", i_);
      if (t_[i_] == ',') {
        ++i_;
        skip_white_space();
        if (i_ < t_.size() && t_[i_] == '}') return error("trailing comma", i_);
        continue;
      }
      if (t_[i_] == '}') return close(at);
      return error("expected `,` or `}`", i_);
    }
  }

  std::string_view t_;
  Document& doc_;
  std::size_t i_ = 0;
  std::uint32_t line_ = 1;
  // Offset of the current line's first byte; it changes together with line_, and columns are
  // measured from it.
  std::size_t line_start_ = 0;
  std::optional<Error> error_;
};

namespace {

// At most how many nodes `text` makes: every value but the first follows `[`, `,` or `:`, every
// key `{` or `,` (outside strings). Exact enough to reserve once: never above one node per byte.
std::size_t node_bound(std::string_view t) {
  std::size_t n = 1;
  for (std::size_t i = 0; i < t.size(); ++i) {
    switch (t[i]) {
      case '[':
      case '{':
      case ',':
      case ':':
        ++n;
        break;
      case '"':
        // To the closing quote: the next one after an even number of backslashes.
        for (std::size_t q = t.find('"', i + 1);; q = t.find('"', q + 1)) {
          if (q == std::string_view::npos) return n;
          std::size_t slashes = 0;
          while (t[q - 1 - slashes] == '\\') ++slashes;
          if (slashes % 2 == 0) {
            i = q;
            break;
          }
        }
        break;
      default:
        break;
    }
  }
  return n;
}

}  // namespace

Result<Value> parse(std::string_view text) {
  if (text.size() > kMaxTextBytes) return fail("text too long");
  auto doc = std::make_shared<Document>();
  doc->nodes.reserve(node_bound(text));
  if (auto r = Parser(text, *doc).run(); !r) return fail(std::move(r.error()));
  doc->text.assign(text);  // after the check: a refused text costs no copy
  return Value(std::move(doc), 0);
}

}  // namespace corvane::json
