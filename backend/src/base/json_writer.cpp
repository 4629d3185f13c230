/*
 * Builds JSON text in one growing string, with no tree in between. Each value goes through
 * before_value(), which decides from the after-key flag and the innermost open level whether a
 * comma, line break or indentation comes first. Opening a container pushes a level and closing
 * pops it, so calls must nest as the JSON does: a key before each member's value, and an end for
 * each begin.
 */
#include "base/json_writer.h"

#include <charconv>

#include "base/utf8.h"

namespace corvane::json {

void append_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t p = 0;
  while (p < text.size()) {
    // Runs that need no escaping go in at once.
    const std::size_t run = p;
    while (p < text.size()) {
      const unsigned char b = static_cast<unsigned char>(text[p]);
      if (b < 0x20 || b == '"' || b == '\\' || b >= 0x80) break;
      ++p;
    }
    out.append(text.data() + run, p - run);
    if (p >= text.size()) break;
    const unsigned char b = static_cast<unsigned char>(text[p]);
    if (b >= 0x80) {
      // A malformed byte and a genuine U+FFFD both decode to kReplacement, and only the distance
      // advanced tells them apart: 1 byte for a bad one, 3 for EF BF BD. Well-formed sequences are
      // copied as they stand.
      const std::size_t begin = p;
      const char32_t c = utf8::next(text, p);
      if (c == utf8::kReplacement && p - begin != 3) {
        utf8::append(out, c);  // malformed input: keep the output well-formed
      } else {
        out.append(text.data() + begin, p - begin);
      }
      continue;
    }
    ++p;
    switch (b) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += "\\u00";
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
  }
  out += '"';
}

Writer::Writer(Style style, std::size_t reserve) : style_(style) {
  out_.reserve(reserve);
  levels_.reserve(8);
}

// A value after a key stays on the key's line and takes no comma, because key() has already
// written the separator for the whole member. At top level nothing is written. Otherwise the
// second and later entries get a comma, and pretty style starts a new line with two spaces per
// open level.
void Writer::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (levels_.empty()) return;
  Level& level = levels_.back();
  if (!level.empty) out_ += ',';
  level.empty = false;
  if (style_ == Style::pretty) {
    out_ += '\n';
    out_.append(2 * levels_.size(), ' ');
  }
}

void Writer::open(char bracket) {
  before_value();
  out_ += bracket;
  levels_.push_back(Level{});
}

// Needs an open level. It is popped before indenting so that the bracket lines up with its opener:
// closing a container at depth 2 indents by 2 spaces. An empty one gets no line break and stays {}
// or [].
void Writer::close(char bracket) {
  const bool empty = levels_.back().empty;
  levels_.pop_back();
  if (style_ == Style::pretty && !empty) {
    out_ += '\n';
    out_.append(2 * levels_.size(), ' ');
  }
  out_ += bracket;
}

Writer& Writer::begin_object() {
  open('{');
  return *this;
}
Writer& Writer::end_object() {
  close('}');
  return *this;
}
Writer& Writer::begin_array() {
  open('[');
  return *this;
}
Writer& Writer::end_array() {
  close(']');
  return *this;
}

Writer& Writer::key(std::string_view name) {
  before_value();
  append_string(out_, name);
  out_ += style_ == Style::pretty ? ": " : ":";
  after_key_ = true;
  return *this;
}

Writer& Writer::string(std::string_view text) {
  before_value();
  append_string(out_, text);
  return *this;
}

Writer& Writer::unsigned_integer(std::uint64_t n) {
  before_value();
  // The largest value, 18446744073709551615, has exactly 20 digits; to_chars adds no terminator,
  // so the length comes from r.ptr.
  char buf[20];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  out_.append(buf, r.ptr);
  return *this;
}

Writer& Writer::boolean(bool b) {
  before_value();
  out_ += b ? "true" : "false";
  return *this;
}

Writer& Writer::null() {
  before_value();
  out_ += "null";
  return *this;
}

Writer& Writer::ipv4(Ipv4 address) {
  before_value();
  out_ += '"';
  for (int i = 0; i < 4; ++i) {
    if (i) out_ += '.';
    char buf[3];
    auto r = std::to_chars(buf, buf + sizeof buf, address.octet(i));
    out_.append(buf, r.ptr);
  }
  out_ += '"';
  return *this;
}

Writer& Writer::optional_ipv4(const std::optional<Ipv4>& address) {
  return address ? ipv4(*address) : null();
}

Writer& Writer::optional_unsigned(const std::optional<std::uint64_t>& n) {
  return n ? unsigned_integer(*n) : null();
}

Writer& Writer::optional_string(const std::optional<std::string>& text) {
  return text ? string(*text) : null();
}

}  // namespace corvane::json
