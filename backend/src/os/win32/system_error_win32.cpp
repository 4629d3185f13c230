/*
 * Turns Win32 error numbers into Error values carrying the system's own wording in UTF-8. The
 * number lives in a per-thread slot that later API calls may overwrite, so last_error() must be
 * read right after the failing call.
 */
#include <windows.h>

#include "os/system_error.h"
#include "os/win32/wide_text_win32.h"

namespace corvane::os {

ErrorCode last_error() {
  return GetLastError();
}

Error system_error(ErrorCode code) {
  wchar_t* buffer = nullptr;
  // The system allocates the text and stores its address in `buffer`, hence the cast.
  DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring message;
  if (n != 0 && buffer) message.assign(buffer, n);
  if (buffer) LocalFree(buffer);
  // The system ends its messages with a line break.
  while (!message.empty() &&
         (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' ')) {
    message.pop_back();
  }
  // A code without a system message still yields its number.
  std::string text = message.empty() ? "Unknown error" : win32::to_utf8(message);
  return Error(text + " (os error " + std::to_string(code) + ")");
}

bool is_access_denied(ErrorCode code) {
  return code == ERROR_ACCESS_DENIED;
}

}  // namespace corvane::os
