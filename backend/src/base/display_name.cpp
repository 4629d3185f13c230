/*
 * Cleans display names in one pass over decoded characters, with the trimming and the UTF-8
 * decoding left to the utf8 helpers.
 */
#include "base/display_name.h"

#include "base/utf8.h"

namespace corvane {

std::string sanitize_name(std::string_view text) {
  const std::string_view trimmed = utf8::trim_white_space(text);
  std::string out;
  out.reserve(trimmed.size() < 96 ? trimmed.size() : 96);
  std::size_t kept = 0;
  for (std::size_t p = 0; p < trimmed.size() && kept < kMaxNameChars;) {
    const char32_t c = utf8::next(trimmed, p);
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) continue;
    utf8::append(out, c);
    // Dropped control characters do not count towards the limit.
    ++kept;
  }
  if (kept == 0) return std::string(kUnnamed);
  return out;
}

}  // namespace corvane
