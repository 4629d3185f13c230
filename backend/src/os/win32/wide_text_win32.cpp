/*
 * Converts between UTF-8 and UTF-16 in two passes: the first call, given no buffer, returns the
 * length, and the second fills a string of that size.
 */
#include "os/win32/wide_text_win32.h"

#include <windows.h>

namespace corvane::os::win32 {

std::wstring to_wide(std::string_view utf8) {
  // The API treats a zero length as an error.
  if (utf8.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
  std::wstring out(std::size_t(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), out.data(), n);
  return out;
}

std::string to_utf8(std::wstring_view wide) {
  if (wide.empty()) return {};
  int n =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string out(std::size_t(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), out.data(), n, nullptr, nullptr);
  return out;
}

}  // namespace corvane::os::win32
