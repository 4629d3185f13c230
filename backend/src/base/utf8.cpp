/*
 * Decodes UTF-8 one scalar value at a time; trimming and validation are both loops over next().
 * Since next() moves forward by at least one byte even on bad input, such loops end. Bad bytes
 * come back as U+FFFD rather than as an error, so a caller that must tell them from a real U+FFFD
 * compares how far the position moved.
 */
#include "base/utf8.h"

namespace corvane::utf8 {

// `pos` must be below text.size(), as the first byte is read unchecked.
char32_t next(std::string_view text, std::size_t& pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char b0 = byte(pos);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  std::size_t len;
  char32_t c;
  char32_t min;
  // The lead byte gives the length and the top bits of the value; `min` is the smallest value that
  // needs this length. Stray continuation bytes (0x80 to 0xBF) and 0xF8 upwards match no pattern.
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, c = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, c = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, c = b0 & 0x07, min = 0x10000;
  } else {
    ++pos;
    return kReplacement;
  }
  if (text.size() - pos < len) {
    ++pos;
    return kReplacement;
  }
  for (std::size_t i = 1; i < len; ++i) {
    const unsigned char b = byte(pos + i);
    // Only the lead byte is skipped, so the byte that broke the sequence is decoded afresh: C3 28
    // yields U+FFFD and then "(".
    if ((b & 0xC0) != 0x80) {
      ++pos;
      return kReplacement;
    }
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    c = c << 6 | (b & 0x3F);
  }
  // C0 80 decodes to 0, below its minimum of 0x80, and is refused as overlong.
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    ++pos;
    return kReplacement;
  }
  pos += len;
  return c;
}

// The inverse of next() for scalar values: 0x20AC becomes E2 82 AC. The range is not checked, so
// surrogates and values above 0x10FFFF must not be passed in.
void append(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | c >> 6);
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | c >> 12);
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | c >> 18);
    out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

bool is_white_space(char32_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    // Decoding moves a copy, so `begin` stays on the first character that is not white space.
    // Malformed bytes count as such a character and are kept.
    std::size_t p = begin;
    if (!is_white_space(next(text, p))) break;
    begin = p;
  }
  // Walk forward and remember where the last non-white character ended: UTF-8 cannot be decoded
  // backwards without re-synchronising, and names are short.
  std::size_t end = begin;
  for (std::size_t p = begin; p < text.size();) {
    const char32_t c = next(text, p);
    if (!is_white_space(c)) end = p;
  }
  return text.substr(begin, end - begin);
}

bool valid(std::string_view text) {
  for (std::size_t p = 0; p < text.size();) {
    if (static_cast<unsigned char>(text[p]) < 0x80) {
      ++p;
      continue;
    }
    const std::size_t start = p;
    if (next(text, p) == kReplacement) {
      // A literal U+FFFD (EF BF BD) is well-formed; a replacement for bad bytes advances by one.
      if (p - start != 3) return false;
    }
  }
  return true;
}

}  // namespace corvane::utf8
