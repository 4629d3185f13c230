// JSON writers with exact byte formats: compact (control messages, snapshot) and pretty with
// two-space indentation (settings file).
//
//   json::Writer w(json::Writer::Style::compact);
//   w.begin_object().key("t").string("Reject").key("reason").string(r).end_object();
//   std::string body = std::move(w).take();          // {"t":"Reject","reason":""}
//
// Pretty: every member and element on its own line, indented two spaces per level, "key": value,
// closing brackets at the opener's indentation, empty containers as [] and {}, no final line end.
// Strings escape '"' and '\\', \b \t \n \f \r, other controls as \u00xx; everything else is
// written as its UTF-8 bytes (malformed UTF-8 becomes U+FFFD, so the output always parses).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/ipv4.h"

namespace corvane::json {

class Writer {
 public:
  enum class Style : std::uint8_t { compact, pretty };

  explicit Writer(Style style = Style::compact, std::size_t reserve = 128);

  Writer& begin_object();
  Writer& end_object();
  Writer& begin_array();
  Writer& end_array();
  // The next call writes this member's value.
  Writer& key(std::string_view name);

  Writer& string(std::string_view text);
  Writer& unsigned_integer(std::uint64_t n);
  Writer& boolean(bool b);
  Writer& null();
  // Dotted text as a string: "10.77.0.1".
  Writer& ipv4(Ipv4 address);
  Writer& optional_ipv4(const std::optional<Ipv4>& address);
  Writer& optional_unsigned(const std::optional<std::uint64_t>& n);
  Writer& optional_string(const std::optional<std::string>& text);

  const std::string& text() const { return out_; }
  std::string take() && { return std::move(out_); }

 private:
  void before_value();
  void open(char bracket);
  void close(char bracket);

  struct Level {
    bool empty = true;
  };
  Style style_;
  bool after_key_ = false;
  std::string out_;
  std::vector<Level> levels_;
};

// The escaped string with its quotation marks, appended to `out`.
void append_string(std::string& out, std::string_view text);

}  // namespace corvane::json
