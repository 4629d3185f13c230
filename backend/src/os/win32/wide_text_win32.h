// UTF-8 <-> UTF-16 for the wide-character Win32 calls.
#pragma once

#include <string>
#include <string_view>

namespace corvane::os::win32 {

// Invalid input is replaced (U+FFFD), never dropped.
std::wstring to_wide(std::string_view utf8);
std::string to_utf8(std::wstring_view wide);

}  // namespace corvane::os::win32
