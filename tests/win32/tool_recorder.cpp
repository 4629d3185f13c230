// Stands in for netsh and powershell in the test prefix (scripts/test-windows.sh copies it over
// Wine's empty stubs), so tests see the argument arrays exactly as the tools receive them.
//
// Each run appends one record to the file named by CORVANE_TOOL_LOG (when set): the tool's name,
// its argument count and each argument as "<byte length>:<bytes>", all lines ending in "\n".
// When CORVANE_TOOL_FAIL names this tool, it prints CORVANE_TOOL_STDOUT to standard output and
// "stderr text" to standard error, and exits with 1. When CORVANE_TOOL_HOLD names an event and
// the last argument holds the text of CORVANE_TOOL_HOLD_ON, the run waits until the event is set
// (an event that no longer exists does not hold it).
// "--corvane-recorder-probe" answers "corvane-tool-recorder".
#include <windows.h>
// shellapi.h needs windows.h first.
#include <shellapi.h>

#include <cstdio>
#include <string>
#include <vector>

#include "utf8_text.h"

namespace {

std::wstring env(const wchar_t* name) {
  wchar_t buffer[32768];
  DWORD n = GetEnvironmentVariableW(name, buffer, 32768);
  return n > 0 && n < 32768 ? std::wstring(buffer, n) : std::wstring();
}

void write_all(HANDLE h, const std::string& s) {
  DWORD written = 0;
  WriteFile(h, s.data(), DWORD(s.size()), &written, nullptr);
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring tool = self;
  tool = tool.substr(tool.find_last_of(L'\\') + 1);
  if (auto dot = tool.rfind(L'.'); dot != std::wstring::npos) tool.resize(dot);
  for (auto& c : tool) c = wchar_t(towlower(c));

  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (argc == 2 && std::wstring(argv[1]) == L"--corvane-recorder-probe") {
    write_all(out, "corvane-tool-recorder");
    return 0;
  }

  std::string record = utf8(tool.c_str()) + "\n" + std::to_string(argc - 1) + "\n";
  for (int i = 1; i < argc; ++i) {
    std::string a = utf8(argv[i]);
    record += std::to_string(a.size()) + ":" + a + "\n";
  }
  if (std::wstring log = env(L"CORVANE_TOOL_LOG"); !log.empty()) {
    HANDLE f = CreateFileW(log.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f != INVALID_HANDLE_VALUE) {
      write_all(f, record);
      CloseHandle(f);
    }
  }
  if (std::wstring hold = env(L"CORVANE_TOOL_HOLD");
      !hold.empty() && argc > 1 &&
      std::wstring(argv[argc - 1]).find(env(L"CORVANE_TOOL_HOLD_ON")) != std::wstring::npos) {
    if (HANDLE released = OpenEventW(SYNCHRONIZE, FALSE, hold.c_str())) {
      WaitForSingleObject(released, INFINITE);
      CloseHandle(released);
    }
  }
  if (env(L"CORVANE_TOOL_FAIL") == tool) {
    write_all(out, utf8(env(L"CORVANE_TOOL_STDOUT").c_str()));
    write_all(GetStdHandle(STD_ERROR_HANDLE), "stderr text");
    return 1;
  }
  return 0;
}
