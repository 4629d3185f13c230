// Cleaning of display names (own name, network names, names that members send).
#pragma once

#include <string>
#include <string_view>

namespace corvane {

inline constexpr std::string_view kUnnamed = "Unbenannt";
inline constexpr std::size_t kMaxNameChars = 24;

// Trims White_Space at both ends, then drops control characters (U+0000..U+001F,
// U+007F..U+009F) and keeps at most 24 scalar values; nothing left gives "Unbenannt". No second
// trim: white space that ends up at an end stays. Malformed UTF-8 turns into U+FFFD.
std::string sanitize_name(std::string_view text);

}  // namespace corvane
