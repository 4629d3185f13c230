// Window icons: sizes by DPI, the extraction from the program's icon group, and the icon list
// that destroys the old icons once the new ones are set.
#include <gtest/gtest.h>

#include "shell/win32/default_icon_win32.h"
#include "shell/win32/window_icon_win32.h"

namespace corvane::shell::win32 {
namespace {

// 96 DPI is a scale of 100 %. At 144 the scale is 1.5, so 32 and 16 become 48 and 24.
TEST(IconSizes, FollowTheSystemMetricsAtTheDpi) {
  EXPECT_EQ(icon_sizes_for_dpi(96), (IconSizes{32, 16}));
  EXPECT_EQ(icon_sizes_for_dpi(144), (IconSizes{48, 24}));
  EXPECT_EQ(icon_sizes_for_dpi(0), (IconSizes{32, 16}));  // no DPI known: 96

  // Static, so that the lambda can write it without a capture; only a captureless lambda converts
  // to a plain function pointer.
  static UINT seen_dpi = 0;
  auto tiny = [](int, UINT dpi) WINAPI -> int {
    seen_dpi = dpi;
    return 8;
  };
  // A metric of 8 comes out as 16, and the unknown DPI 0 has already become 96 when the metric
  // function is called.
  EXPECT_EQ(icon_sizes_for_dpi(0, tiny), (IconSizes{16, 16}));
  EXPECT_EQ(seen_dpi, 96u);

  // Large size in the low 16 bits, small size above: 48 + 24 * 65536 = 1572912.
  EXPECT_EQ(pack_icon_sizes({48, 24}), 48u | 24u << 16);
}

// GetIconInfo fails for a destroyed handle, which makes it the probe. On success it hands over
// copies of both bitmaps, which the caller has to delete.
bool alive(HICON icon) {
  ICONINFO info{};
  if (!GetIconInfo(icon, &info)) return false;
  DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
  return true;
}

// LoadIconW returns a shared system icon that must not be destroyed; the copy can be.
HICON new_icon() {
  return CopyIcon(LoadIconW(nullptr, IDI_APPLICATION));
}

TEST(IconList, ReplacingDestroysTheOldIcons) {
  IconList list;
  HICON a = new_icon(), b = new_icon(), c = new_icon(), d = new_icon();
  // Without this, an icon that was never created would later pass as a destroyed one.
  ASSERT_TRUE(alive(a) && alive(b) && alive(c) && alive(d));
  list.replace(a, b);
  EXPECT_EQ(list.icons(), (std::vector<HICON>{a, b}));
  list.replace(c, d);
  EXPECT_EQ(list.icons(), (std::vector<HICON>{c, d}));
  EXPECT_FALSE(alive(a));
  EXPECT_FALSE(alive(b));
  EXPECT_TRUE(alive(c));
  EXPECT_TRUE(alive(d));
}

// Width in pixels, or 0 when the icon is gone. An icon without a colour bitmap is measured by its
// mask, which is equally wide.
int icon_width(HICON icon) {
  ICONINFO info{};
  if (!GetIconInfo(icon, &info)) return 0;
  BITMAP bm{};
  GetObjectW(info.hbmColor ? info.hbmColor : info.hbmMask, sizeof bm, &bm);
  DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
  return bm.bmWidth;
}

TEST(SetWindowIcon, SetsBothIconsAndReplacesTheEarlierOnes) {
  set_window_icon(nullptr);  // nothing to do, nothing to break
  HWND window = CreateWindowExW(0, L"STATIC", L"Corvane", WS_OVERLAPPEDWINDOW, 0, 0, 460, 720,
                                nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  if (!window) GTEST_SKIP() << "no display for a window here (the harness runs Xvfb)";
  IconList list;
  set_window_icon(window, list);
  // A copy of the handles, still needed after the second call has replaced the list's contents.
  auto first = list.icons();
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(reinterpret_cast<HICON>(SendMessageW(window, WM_GETICON, ICON_BIG, 0)), first[0]);
  EXPECT_EQ(reinterpret_cast<HICON>(SendMessageW(window, WM_GETICON, ICON_SMALL, 0)), first[1]);
  // The window's own DPI decides the expected sizes, so the test holds on displays of any scale.
  const IconSizes want = icon_sizes_for_dpi(GetDpiForWindow(window));
  EXPECT_EQ(icon_width(first[0]), want.large);
  EXPECT_EQ(icon_width(first[1]), want.small);

  // A new DPI, a new pair: the window shows the new icons and the old ones are gone.
  set_window_icon(window, list);
  auto second = list.icons();
  ASSERT_EQ(second.size(), 2u);
  EXPECT_EQ(reinterpret_cast<HICON>(SendMessageW(window, WM_GETICON, ICON_BIG, 0)), second[0]);
  EXPECT_FALSE(alive(first[0]));
  EXPECT_FALSE(alive(first[1]));
  EXPECT_TRUE(alive(second[0]));
  DestroyWindow(window);
}

TEST(DefaultWindowIcon, TheApplicationIconAtTheLargeIconSizeAsRgba) {
  auto icon = load_default_window_icon();
  ASSERT_TRUE(icon) << icon.error().to_string();
  EXPECT_EQ(icon->width, GetSystemMetrics(SM_CXICON));
  EXPECT_EQ(icon->height, GetSystemMetrics(SM_CYICON));
  ASSERT_EQ(icon->rgba.size(), std::size_t(icon->width * icon->height * 4));
  int opaque = 0, clear = 0;
  // Alpha is the fourth byte of each pixel, so the walk starts at 3. A 32 x 32 icon has 4096 bytes
  // and gives 1024 alpha values.
  for (std::size_t i = 3; i < icon->rgba.size(); i += 4) {
    opaque += icon->rgba[i] == 255;
    clear += icon->rgba[i] == 0;
  }
  EXPECT_GT(opaque, 0);  // the drawing
  EXPECT_GT(clear, 0);   // its transparent surroundings
}

TEST(DefaultWindowIcon, MonochromeIconsAreRefused) {
  // One bit per pixel: 16 * 16 / 8 = 32 bytes for each mask.
  BYTE and_bits[16 * 16 / 8] = {};
  BYTE xor_bits[16 * 16 / 8] = {};
  HICON mono = CreateIcon(GetModuleHandleW(nullptr), 16, 16, 1, 1, and_bits, xor_bits);
  ASSERT_NE(mono, nullptr);
  auto r = icon_to_rgba(mono);
  // Destroyed before the assertions, so a failing one does not leak it.
  DestroyIcon(mono);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "monochrome icons are not supported");
}

}  // namespace
}  // namespace corvane::shell::win32
