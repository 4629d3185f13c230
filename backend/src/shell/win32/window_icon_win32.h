// The window's icons on Windows, sized for the DPI of the monitor it is on, extracted from the
// executable's application icon (its first icon group). One process-wide list owns the two icons
// set last (large, then small); they are destroyed only once newer ones are in place.
#pragma once

#include <windows.h>

#include <mutex>
#include <vector>

namespace corvane::shell::win32 {

struct IconSizes {
  int large = 0;
  int small = 0;
  bool operator==(const IconSizes&) const = default;
};

using MetricForDpi = int(WINAPI*)(int index, UINT dpi);

// SM_CXICON and SM_CXSMICON at `dpi` (0 counts as 96), each at least 16.
IconSizes icon_sizes_for_dpi(UINT dpi, MetricForDpi metric = &GetSystemMetricsForDpi);

// SHDefExtractIconW's size argument: the large size in the low 16 bits, the small in the high.
constexpr UINT pack_icon_sizes(IconSizes s) {
  return (UINT(s.large) & 0xFFFF) | (UINT(s.small) & 0xFFFF) << 16;
}

class IconList {
 public:
  IconList() = default;
  IconList(const IconList&) = delete;
  IconList& operator=(const IconList&) = delete;
  // The icons live until the process ends; nothing is destroyed here.
  ~IconList() = default;

  // Destroys every icon held, then holds `large` and `small`.
  void replace(HICON large, HICON small);
  std::vector<HICON> icons() const;

 private:
  mutable std::mutex mutex_;  // guards: icons_
  std::vector<HICON> icons_;
};

IconList& window_icon_list();

// Sets both icons of `window` (WM_SETICON ICON_BIG, then ICON_SMALL) from the running
// executable's icon group at index 0; then the list takes them over. A null window, an unknown
// executable path or a failed extraction changes nothing.
void set_window_icon(HWND window, IconList& list = window_icon_list());

}  // namespace corvane::shell::win32
