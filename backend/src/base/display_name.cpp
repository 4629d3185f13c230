/*
 * Builds both cleaners on one filter that decodes, drops controls and stops at a character limit.
 */
#include "base/display_name.h"

#include "base/utf8.h"

namespace corvane {
namespace {

bool is_control(char32_t c) {
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

// At most `max_chars` scalar values of `text` without its control characters; `kept` tells how
// many.
std::string without_controls(std::string_view text, std::size_t max_chars, std::size_t& kept) {
  std::string out;
  // No scalar value takes more than 4 UTF-8 bytes, so a name reserves at most 96, however long the
  // input.
  out.reserve(text.size() < 4 * max_chars ? text.size() : 4 * max_chars);
  kept = 0;
  for (std::size_t p = 0; p < text.size() && kept < max_chars;) {
    const char32_t c = utf8::next(text, p);
    // Dropped characters don't count towards the limit; next() has already advanced p.
    if (is_control(c)) continue;
    utf8::append(out, c);
    ++kept;
  }
  return out;
}

}  // namespace

std::string sanitize_name(std::string_view text) {
  std::size_t kept = 0;
  std::string out = without_controls(utf8::trim_white_space(text), kMaxNameChars, kept);
  if (kept == 0) return std::string(kUnnamed);
  return out;
}

std::string sanitize_text(std::string_view text) {
  std::size_t kept = 0;
  return without_controls(text, kMaxTextChars, kept);
}

}  // namespace corvane
