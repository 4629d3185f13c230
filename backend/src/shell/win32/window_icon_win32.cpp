#include "shell/win32/window_icon_win32.h"

// shlobj.h needs windows.h first.
#include <shlobj.h>

#include <algorithm>
#include <string>

namespace corvane::shell::win32 {

namespace {

constexpr UINT kDefaultDpi = 96;
constexpr int kMinIconSize = 16;  // pixels

// The running executable's full path, however long; empty on failure.
std::wstring executable_path() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()));
    if (n == 0) return {};
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

}  // namespace

IconSizes icon_sizes_for_dpi(UINT dpi, MetricForDpi metric) {
  if (dpi == 0) dpi = kDefaultDpi;
  return {std::max(metric(SM_CXICON, dpi), kMinIconSize),
          std::max(metric(SM_CXSMICON, dpi), kMinIconSize)};
}

void IconList::replace(HICON large, HICON small) {
  std::lock_guard lock(mutex_);
  for (HICON icon : icons_) DestroyIcon(icon);
  icons_.clear();
  icons_.push_back(large);
  icons_.push_back(small);
}

std::vector<HICON> IconList::icons() const {
  std::lock_guard lock(mutex_);
  return icons_;
}

IconList& window_icon_list() {
  // Never destroyed: the icons it holds stay valid until the process ends.
  static IconList* list = new IconList;
  return *list;
}

void set_window_icon(HWND window, IconList& list) {
  if (!window) return;
  const std::wstring exe = executable_path();
  if (exe.empty()) return;
  const IconSizes sizes = icon_sizes_for_dpi(GetDpiForWindow(window));
  HICON large = nullptr;
  HICON small = nullptr;
  const HRESULT r = SHDefExtractIconW(exe.c_str(), 0, 0, &large, &small, pack_icon_sizes(sizes));
  if (FAILED(r) || r == S_FALSE || !large || !small) {
    if (large) DestroyIcon(large);
    if (small) DestroyIcon(small);
    return;
  }
  SendMessageW(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(large));
  SendMessageW(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small));
  // The window holds the new icons now, so the ones it showed before can go.
  list.replace(large, small);
}

}  // namespace corvane::shell::win32
