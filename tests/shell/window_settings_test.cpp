/*
 * Checks the fixed settings of the main window and the arithmetic for its icons. Neither opens a
 * window; the functions take plain values and return plain values.
 */
#include "shell/window_settings.h"

#include <gtest/gtest.h>

#include "shell/window_icons.h"

namespace corvane::shell {
namespace {

TEST(MainWindowSettings, AreTheProgramsWindow) {
  auto s = main_window_settings("/data/Corvane", std::nullopt);
  EXPECT_EQ(s.label, "main");
  EXPECT_EQ(s.page, "index.html");
  EXPECT_EQ(s.title, "Corvane");
  EXPECT_EQ(std::pair(s.width, s.height), std::pair(460, 720));
  EXPECT_EQ(std::pair(s.min_width, s.min_height), std::pair(400, 560));
  EXPECT_TRUE(s.centred);
  EXPECT_EQ(s.webview_data_dir, std::filesystem::path("/data/Corvane/webview"));
}

TEST(MainWindowSettings, BackgroundIsLightOnlyForTheLightOverride) {
  // Only the exact text "light" selects the light colour. "Light", empty text and no override all
  // give the dark one.
  const Rgba dark{13, 17, 24, 255}, light{243, 237, 226, 255};
  struct Case {
    std::optional<std::string> theme;
    Rgba want;
  } cases[] = {{std::nullopt, dark}, {"dark", dark}, {"light", light}, {"Light", dark}, {"", dark}};
  for (const auto& c : cases)
    EXPECT_EQ(main_window_settings("/d", c.theme).background, c.want) << c.theme.value_or("none");
}

TEST(WindowIcons, SizesFollowTheScaleFactor) {
  // The pair is 32 and 16 times the scale factor, so 3 gives 96 and 48.
  EXPECT_EQ(icon_sizes_for_scale(1), (IconSizes{32, 16}));
  EXPECT_EQ(icon_sizes_for_scale(2), (IconSizes{64, 32}));
  EXPECT_EQ(icon_sizes_for_scale(3), (IconSizes{96, 48}));
  EXPECT_EQ(icon_sizes_for_scale(0), (IconSizes{32, 16}));  // never below 16
}

TEST(WindowIcons, ScaleFromTheSmallestIconLargeEnough) {
  // The images carry no pixels because the choice rests on size alone. A request for 33 skips the
  // 32 icon and takes 128; 256 is larger than both, so the largest is used.
  const std::vector<IconImage> icons = {{32, {}}, {128, {}}};
  struct Case {
    int size;
    int want;
  } cases[] = {{16, 32}, {32, 32}, {33, 128}, {96, 128}, {256, 128}};
  for (const auto& c : cases) EXPECT_EQ(icon_source_for(icons, c.size)->size, c.want) << c.size;
  // An empty list gives null, so callers must check before they dereference.
  EXPECT_EQ(icon_source_for({}, 32), nullptr);
}

}  // namespace
}  // namespace corvane::shell
