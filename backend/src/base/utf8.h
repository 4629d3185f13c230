// UTF-8 decoding and the Unicode White_Space property, for names and pasted codes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace corvane::utf8 {

inline constexpr char32_t kReplacement = U'\uFFFD';

// Decodes the scalar value at `pos` and advances `pos` past it. A malformed or truncated sequence
// (overlong forms and surrogates included) yields U+FFFD and advances by one byte.
char32_t next(std::string_view text, std::size_t& pos);

void append(std::string& out, char32_t c);

// The characters with the Unicode White_Space property.
bool is_white_space(char32_t c);

// `text` without White_Space characters at either end.
std::string_view trim_white_space(std::string_view text);

// True when `text` is well-formed UTF-8.
bool valid(std::string_view text);

}  // namespace corvane::utf8
