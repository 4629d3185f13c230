// System error codes as the error values of the code base, and UTF-8 <-> UTF-16 for Win32 calls.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "base/error.h"

namespace corvane::win32 {

// The system's message for `code` followed by " (os error N)", e.g.
// "Access is denied. (os error 5)".
std::string system_error_text(DWORD code);
inline Error system_error(DWORD code) {
  return Error(system_error_text(code));
}

// Invalid input is replaced (U+FFFD), never dropped silently.
std::wstring to_wide(std::string_view utf8);
std::string to_utf8(std::wstring_view wide);

}  // namespace corvane::win32
