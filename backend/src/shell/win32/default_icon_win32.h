// The application context's default window icon on Windows: the executable's application icon
// (resource 32512) at the system's large-icon size, as RGBA pixels.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "base/error.h"

namespace corvane::shell::win32 {

inline constexpr WORD kApplicationIconId = 32512;

struct RgbaIcon {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;  // rows top to bottom, 4 bytes a pixel
};

// The colour bitmap of `icon` as RGBA. Errors: "monochrome icons are not supported" for an icon
// without a colour bitmap; the failing call with the system's error otherwise.
Result<RgbaIcon> icon_to_rgba(HICON icon);

// Resource 32512 of the running executable at SM_CXICON x SM_CYICON (32 for a metric that is not
// positive).
Result<RgbaIcon> load_default_window_icon();

// The same, with a failure logged as a warning ("failed to load the default window icon from the
// application icon resource: {}"): the context then has no default icon.
std::optional<RgbaIcon> default_window_icon_or_warn();

}  // namespace corvane::shell::win32
