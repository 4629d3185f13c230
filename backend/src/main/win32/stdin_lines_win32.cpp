#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>

#include "main/stdin_lines.h"
#include "os/win32/wide_text_win32.h"

namespace corvane {

StdinLines::StdinLines() {
  // The answers are bytes: text mode would turn every "\n" into "\r\n".
  ::_setmode(::_fileno(stdout), _O_BINARY);
  DWORD mode = 0;
  console_ = ::GetConsoleMode(::GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

bool StdinLines::next(std::string& line) {
  const HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
  for (;;) {
    if (auto end = pending_.find('\n'); end != std::string::npos) {
      line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return true;
    }
    if (ended_) {
      // A last line without its line end still counts.
      if (pending_.empty()) return false;
      line = std::move(pending_);
      pending_.clear();
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return true;
    }
    if (console_) {
      // A console hands out UTF-16, whatever its code page; Ctrl+Z on its own ends the input.
      wchar_t buffer[1024];
      DWORD got = 0;
      if (!::ReadConsoleW(in, buffer, 1024, &got, nullptr) || got == 0) {
        ended_ = true;
        continue;
      }
      std::wstring_view chunk(buffer, got);
      if (chunk.starts_with(L'\x1a')) {
        ended_ = true;
        continue;
      }
      pending_ += os::win32::to_utf8(chunk);
    } else {
      // A pipe or a file carries the UTF-8 bytes as they were written.
      char buffer[4096];
      DWORD got = 0;
      if (!::ReadFile(in, buffer, sizeof buffer, &got, nullptr) || got == 0) {
        ended_ = true;
        continue;
      }
      pending_.append(buffer, got);
    }
  }
}

}  // namespace corvane
