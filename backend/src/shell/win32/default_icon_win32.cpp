/*
 * Reads the executable's own icon resource and turns it into plain RGBA pixels. Loading picks the
 * size from the system metrics, has the icon converted through a device-independent bitmap, and
 * destroys the icon handle afterwards. The outermost function turns a failure at either stage into
 * a logged warning and an empty optional, so its caller can go on without an icon.
 */
#include "shell/win32/default_icon_win32.h"

#include "base/log.h"
#include "os/system_error.h"

namespace corvane::shell::win32 {

namespace {

constexpr int kFallbackIconSize = 32;  // pixels

Error call_failed(const char* call) {
  return os::system_error(os::last_error()).context(std::string(call) + " failed");
}

// GetIconInfo creates both bitmaps for the caller, who must delete them; the destructor does so on
// each return path. The null start values cover a failed call.
struct IconBitmaps {
  ICONINFO info{};
  ~IconBitmaps() {
    if (info.hbmColor) DeleteObject(info.hbmColor);
    if (info.hbmMask) DeleteObject(info.hbmMask);
  }
};

}  // namespace

Result<RgbaIcon> icon_to_rgba(HICON icon) {
  IconBitmaps bitmaps;
  if (!GetIconInfo(icon, &bitmaps.info)) return fail(call_failed("GetIconInfo"));
  if (!bitmaps.info.hbmColor) return fail("monochrome icons are not supported");
  BITMAP bm{};
  if (!GetObjectW(bitmaps.info.hbmColor, sizeof bm, &bm)) return fail(call_failed("GetObjectW"));

  RgbaIcon out{bm.bmWidth, bm.bmHeight, {}};
  // A 32 x 32 icon needs 4096 bytes. At 32 bits a pixel the rows need no padding, so this size is
  // exact.
  out.rgba.resize(std::size_t(out.width) * std::size_t(out.height) * 4);
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = out.width;
  bi.bmiHeader.biHeight = -out.height;  // top-down rows
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  HDC dc = GetDC(nullptr);
  const int rows = GetDIBits(dc, bitmaps.info.hbmColor, 0, UINT(out.height), out.rgba.data(), &bi,
                             DIB_RGB_COLORS);
  ReleaseDC(nullptr, dc);
  if (rows != out.height) return fail(call_failed("GetDIBits"));
  // The bitmap's bytes are blue, green, red, alpha.
  for (std::size_t i = 0; i < out.rgba.size(); i += 4) std::swap(out.rgba[i], out.rgba[i + 2]);
  return out;
}

Result<RgbaIcon> load_default_window_icon() {
  int width = GetSystemMetrics(SM_CXICON);
  int height = GetSystemMetrics(SM_CYICON);
  if (width <= 0) width = kFallbackIconSize;
  if (height <= 0) height = kFallbackIconSize;
  // Loaded without LR_SHARED, so the handle belongs to this function and must be destroyed here.
  HANDLE icon = LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kApplicationIconId),
                           IMAGE_ICON, width, height, LR_DEFAULTCOLOR);
  if (!icon) return fail(call_failed("LoadImageW"));
  auto rgba = icon_to_rgba(static_cast<HICON>(icon));
  // The pixels are already copied into the result, so the icon can go whether or not the
  // conversion worked.
  DestroyIcon(static_cast<HICON>(icon));
  return rgba;
}

std::optional<RgbaIcon> default_window_icon_or_warn() {
  auto icon = load_default_window_icon();
  if (icon) return std::move(*icon);
  log::app()->warn("failed to load the default window icon from the application icon resource: {}",
                   icon.error());
  return std::nullopt;
}

}  // namespace corvane::shell::win32
