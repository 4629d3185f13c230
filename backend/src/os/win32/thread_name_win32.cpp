#include <windows.h>

#include "os/thread_name.h"
#include "os/win32/wide_text_win32.h"

namespace corvane::os {

// Shown by debuggers and crash reports; a failure changes nothing else. Looked up at run time:
// the MinGW headers here do not declare it.
void set_current_thread_name(const char* name) {
  using SetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  static const auto set_description =
      reinterpret_cast<SetThreadDescriptionFn>(reinterpret_cast<void*>(
          GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
  if (set_description) (void)set_description(GetCurrentThread(), win32::to_wide(name).c_str());
}

}  // namespace corvane::os
