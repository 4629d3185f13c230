// Cleaning of display names (own name, network names, names that peers send) and of other texts
// that peers send.
#pragma once

#include <string>
#include <string_view>

namespace corvane {

inline constexpr std::string_view kUnnamed = "Unbenannt";
inline constexpr std::size_t kMaxNameChars = 24;
inline constexpr std::size_t kMaxTextChars = 200;

// Trims White_Space at both ends, then drops control characters (U+0000..U+001F,
// U+007F..U+009F) and keeps at most 24 scalar values; nothing left gives "Unbenannt". No second
// trim: white space that ends up at an end stays. Malformed UTF-8 turns into U+FFFD.
std::string sanitize_name(std::string_view text);

// A peer's free text (a refusal reason) as it may be shown and logged: control characters
// dropped, at most 200 scalar values kept, malformed UTF-8 turned into U+FFFD.
std::string sanitize_text(std::string_view text);

}  // namespace corvane
